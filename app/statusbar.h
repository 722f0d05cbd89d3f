// A status bar of panels, each showing one line of text. Every panel but the
// last has its given width; the last one reaches to the right edge of the
// bar, as in the status bars of Windows, so that its text is not cut at its
// given width while the bar has room.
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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanels();

    QVector<int> widths_;
    QVector<QLabel*> panels_;
};

}  // namespace app
