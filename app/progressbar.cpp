/*
 * Keeps Min, Max and Position itself and passes them to QProgressBar in Show after every change,
 * so an empty range never reaches Qt.
 */
#include "app/progressbar.h"

#include <algorithm>

namespace app {

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    Show();
}

void TProgressBar::SetRange(int min, int max) {
    min_ = min;
    max_ = max;
    // Using max(min, max) as the upper bound keeps clamp valid when max is below min; position
    // then becomes min.
    position_ = std::clamp(position_, min_, std::max(min_, max_));
    Show();
}

void TProgressBar::SetPosition(int position) {
    position_ = std::clamp(position, min_, std::max(min_, max_));
    Show();
}

void TProgressBar::Show() {
    if (max_ > min_) {
        setRange(min_, max_);
        setValue(position_);
        return;
    }
    // One step from empty to full.
    setRange(0, 1);
    // Example: SetRange(0, 0) leaves position 0, which is >= 0, so the bar is set to 1 of 1, full.
    setValue(position_ >= max_ ? 1 : 0);
}

}  // namespace app
