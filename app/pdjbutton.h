// The flat button used for almost every button of the issue: a caption, a
// hint, a small glyph at the left (another one while the mouse is over it, if
// set), its own colours and a light margin along the left and top edges.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

namespace app {

class TPDJButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TPDJButton(QWidget* parent = nullptr);
    TPDJButton(const QString& caption, QWidget* parent = nullptr);

    QString caption() const { return text(); }
    void setCaption(const QString& caption);

    // The hint is shown as a tool tip while showHint() is on.
    QString hint() const { return hint_; }
    void setHint(const QString& hint);
    bool showHint() const { return showHint_; }
    void setShowHint(bool show);

    QPixmap glyph() const { return glyph_; }
    void setGlyph(const QPixmap& glyph);
    QPixmap glyphHot() const { return glyphHot_; }
    void setGlyphHot(const QPixmap& glyph);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor fontColor() const { return fontColor_; }
    void setFontColor(const QColor& color);
    // The margin along the left and top edges; by default a lighter shade of color().
    QColor marginColor() const { return marginColor_; }
    void setMarginColor(const QColor& color);
    bool isHot() const { return hot_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateToolTip();

    QString hint_;
    bool showHint_ = true;
    QPixmap glyph_;
    QPixmap glyphHot_;
    QColor color_{168, 185, 200};
    QColor fontColor_{Qt::white};
    QColor marginColor_;
    bool hot_ = false;
};

}  // namespace app
