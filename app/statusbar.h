// A status bar of fixed-width panels, each showing one line of text.
#pragma once

#include <QString>
#include <QVector>
#include <QWidget>

class QLabel;

namespace app {

class TStatusBar : public QWidget {
    Q_OBJECT

public:
    TStatusBar(const QVector<int>& panelWidths, QWidget* parent = nullptr);

    int panelCount() const { return panels_.size(); }
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);
    void clearPanels();
    QLabel* panel(int index) const { return panels_.value(index); }

private:
    QVector<QLabel*> panels_;
};

}  // namespace app
