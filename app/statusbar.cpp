/*
 * Places one sunken plain-text label per given width side by side, each starting at the sum of the
 * widths before it, and lays them out again on every resize. Text is read, set or cleared by panel
 * index; an out-of-range index reads as empty and is ignored when set.
 */
#include "app/statusbar.h"

#include <QFrame>
#include <QLabel>

#include "app/style.h"

namespace app {

TStatusBar::TStatusBar(const QVector<int>& panelWidths, QWidget* parent) : QWidget(parent), widths_(panelWidths) {
    SetBackground(this, WindowColor());
    for (int i = 0; i < panelWidths.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        panel->setTextFormat(Qt::PlainText);
        panels_.push_back(panel);
    }
    layoutPanels();
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPanels();
}

void TStatusBar::layoutPanels() {
    int x = 0;
    for (int i = 0; i < panels_.size(); ++i) {
        int w = widths_[i];
        // Example: widths {100, 140, 300} in a 797-wide bar. The last panel starts at 240 and gets
        // max(300, 557) = 557, less the 2-pixel gap.
        if (i == panels_.size() - 1) w = qMax(w, width() - x);
        panels_[i]->setGeometry(x, 0, w - 2, 19);
        x += widths_[i];
    }
}

QString TStatusBar::panelText(int index) const {
    QLabel* p = panels_.value(index);
    return p ? p->text() : QString();
}

void TStatusBar::setPanelText(int index, const QString& text) {
    if (QLabel* p = panels_.value(index)) p->setText(text);
}

void TStatusBar::clearPanels() {
    for (QLabel* p : panels_) p->clear();
}

}  // namespace app
