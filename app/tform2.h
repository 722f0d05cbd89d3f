// The About window: a frame "[ About ]" with a centred text and "Close".
// Created when needed, shown modally and destroyed when it closes.
#pragma once

#include <QDialog>

class QGroupBox;
class QTextEdit;

namespace app {

class TPDJButton;

class TForm2 : public QDialog {
    Q_OBJECT

public:
    explicit TForm2(QWidget* owner = nullptr);

    QTextEdit* memo1() const { return memo1_; }
    TPDJButton* closeButton() const { return closeButton_; }

    // The fifteen lines of the About text.
    static QStringList AboutLines();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QGroupBox* groupBox1_ = nullptr;
    QTextEdit* memo1_ = nullptr;
    TPDJButton* closeButton_ = nullptr;
};

}  // namespace app
