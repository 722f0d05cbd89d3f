// The progress bars of the update: Min, Max and Position as the update run
// sets them, shown by a Qt progress bar.
#pragma once

#include <QProgressBar>

namespace app {

class TProgressBar : public QProgressBar {
    Q_OBJECT

public:
    explicit TProgressBar(QWidget* parent = nullptr);

    // A range whose end is not above its start (a pass over one record sets
    // 0 to 0) is a still bar, empty until the position reaches the end and
    // full from then on. Qt itself would draw 0 to 0 as an endless busy
    // animation.
    void SetRange(int min, int max);
    // The position, kept inside the range.
    void SetPosition(int position);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }

private:
    void Show();

    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

}  // namespace app
