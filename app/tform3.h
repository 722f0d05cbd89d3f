// The Credits window: a frame "[ Credits ] " with a centred rich text and
// "-[ close ]-". Created when needed, shown modally and destroyed when it closes.
#pragma once

#include <QDialog>

class QGroupBox;
class QTextEdit;

namespace app {

class TPDJButton;

class TForm3 : public QDialog {
    Q_OBJECT

public:
    explicit TForm3(QWidget* owner = nullptr);

    QTextEdit* richEdit1() const { return richEdit1_; }
    TPDJButton* closeButton() const { return closeButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QGroupBox* groupBox1_ = nullptr;
    QTextEdit* richEdit1_ = nullptr;
    TPDJButton* closeButton_ = nullptr;
};

}  // namespace app
