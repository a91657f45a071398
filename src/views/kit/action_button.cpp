/*
 * Paints a round button from one Options value, which the constructor and setOptions store and
 * painting and sizing read. circle() fixes where the disc lies, and both paintEvent and hitButton
 * use it, so what is drawn and what takes a press stay the same shape. paintEvent reads the theme
 * afresh through colorsOf, then draws from back to front: shadow, disc, focus ring and last the
 * texts or the icon.
 */
#include "views/kit/action_button.h"

#include "views/kit/kit_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace calvoro {

ActionButton::ActionButton(Options options, QWidget* parent)
    : QAbstractButton(parent), _options(std::move(options)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setText(_options.title);
    setAccessibleName(_options.number ? _options.title + QLatin1Char(' ') + _options.subTitle
                                      : _options.title);
}

void ActionButton::setOptions(Options options) {
    _options = std::move(options);
    setText(_options.title);
    // Switching `number` on or off changes sizeHint by the caption's 26 pixels, so the layout has
    // to be asked again.
    updateGeometry();
    update();
}

// fillColor outranks active: it colours the disc and the text alike and leaves only the icon in
// the raised colour. An active button swaps the resting pair, so the primary colour moves from the
// icon to the disc.
ActionButton::Colors ActionButton::colorsOf(const Options& options) {
    const CalvoroTheme& theme = applicationTheme();
    const QColor primary = themeColor(theme.colorScheme.primary);
    const QColor face = themeColor(theme.roles.raised);
    const QColor caption = themeColor(theme.roles.muted);
    if (options.fillColor) return {*options.fillColor, *options.fillColor, *options.fillColor, face};
    if (options.active) return {primary, face, caption, face};
    return {face, primary, caption, primary};
}

QFont ActionButton::captionFontOf(int pixelSize) {
    QFont font(applicationTheme().fontFamily);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Medium);
    return font;
}

// Steps down from 20 (15 * 4 / 3) a pixel at a time until the caption fits. At `smallest` it stops
// without measuring, so the result may still be too wide, and paintEvent then shortens the text.
int ActionButton::fittingCaptionSize(const QString& caption, int width, int smallest) {
    int pixels = kCaptionPixelSize;
    while (pixels > smallest && QFontMetricsF(captionFontOf(pixels)).horizontalAdvance(caption) > width)
        --pixels;
    return pixels;
}

QSize ActionButton::sizeHint() const {
    // The shadow needs a few pixels around the circle.
    const int width = qMax(88, kDiameter + 16);
    return QSize(width, kDiameter + 16 + (_options.number ? 0 : kCaptionHeight));
}

QRectF ActionButton::circle() const {
    const qreal x = (width() - kDiameter) / 2.0;
    return QRectF(x, 6, kDiameter, kDiameter);
}

// QAbstractButton asks this before it takes a mouse press, so the corners around the disc and the
// caption below it do not press the button.
bool ActionButton::hitButton(const QPoint& position) const {
    QPainterPath path;
    path.addEllipse(circle());
    return path.contains(position);
}

void ActionButton::paintEvent(QPaintEvent*) {
    const Colors colors = colorsOf(_options);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = circle();
    // Elevation: a soft shadow under the circle.
    painter.setPen(Qt::NoPen);
    // The widest layer, i = 6, reaches 7.4 below the disc, to y = 79.4, just short of the caption
    // at 80.
    for (int i = 6; i >= 1; --i) {
        painter.setBrush(themeColor(applicationTheme().colorScheme.shadow, 7));
        painter.drawEllipse(disc.adjusted(-i * 0.7, -i * 0.4 + 2, i * 0.7, i * 0.9 + 2));
    }
    QColor fill = colors.fill;
    if (isDown()) {
        // The press highlight laid over the fill.
        QColor highlight = colors.highlight;
        highlight.setAlpha(110);
        // The highlight is translucent, so the fill must lie under it; the shared draw after this
        // branch then adds the highlight.
        painter.setBrush(fill);
        painter.drawEllipse(disc);
        fill = highlight;
    }
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(themeColor(applicationTheme().colorScheme.primary), 2));
        painter.drawEllipse(disc.adjusted(-3, -3, 3, 3));
        painter.setPen(Qt::NoPen);
    }

    const QString family = applicationTheme().fontFamily;
    if (_options.number) {
        QFont titleFont(family);
        titleFont.setPixelSize(18 * 4 / 3);
        titleFont.setWeight(QFont::DemiBold);
        QFont subFont(family);
        // Whole-number arithmetic: 8 * 4 / 3 is 32 / 3, so 10. Multiplying first matters, as 4 / 3
        // alone would be 1.
        subFont.setPixelSize(8 * 4 / 3);
        subFont.setWeight(QFont::Bold);
        const QFontMetricsF titleMetrics(titleFont);
        const QFontMetricsF subMetrics(subFont);
        const qreal total = titleMetrics.height() + subMetrics.height();
        const qreal top = disc.center().y() - total / 2;
        painter.setPen(colors.text);
        painter.setFont(titleFont);
        painter.drawText(QRectF(disc.left(), top, disc.width(), titleMetrics.height()), Qt::AlignCenter,
                         titleMetrics.elidedText(_options.title, Qt::ElideRight, disc.width()));
        painter.setFont(subFont);
        painter.drawText(QRectF(disc.left(), top + titleMetrics.height(), disc.width(), subMetrics.height()),
                         Qt::AlignCenter, _options.subTitle.toUpper());
        return;
    }
    if (_options.icon) {
        const QPixmap icon = iconPixmap(*_options.icon, colors.icon, QSizeF(kIconSize, kIconSize));
        const QRectF target(disc.center().x() - kIconSize / 2.0, disc.center().y() - kIconSize / 2.0,
                            kIconSize, kIconSize);
        // size() counts the pixmap's own pixels, so the whole icon lands in the target at any
        // screen scale.
        painter.drawPixmap(target, icon, QRectF(QPointF(0, 0), icon.size()));
    }
    QFont captionFont = captionFontOf(kCaptionPixelSize);
    captionFont.setPixelSize(_options.captionPixelSize.value_or(kCaptionPixelSize));
    painter.setFont(captionFont);
    painter.setPen(colors.text);
    const QRectF caption(0, disc.bottom() + 8, width(), kCaptionHeight);
    painter.drawText(caption, Qt::AlignHCenter | Qt::AlignTop,
                     QFontMetricsF(captionFont).elidedText(_options.title, Qt::ElideRight, width()));
}

} // namespace calvoro
