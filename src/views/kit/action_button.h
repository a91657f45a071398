#pragma once

#include "app/theme/svg_icon.h"

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace calvoro {

// The circular, raised, captioned button of the call screen's controls and of the
// in-call keypad's keys, painted whole. A control shows its icon in the circle and its
// title below; a key shows the digit over its letters and no caption.
class ActionButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 66;
    static constexpr int kIconSize = 26;
    static constexpr int kCaptionHeight = 26;
    static constexpr int kCaptionPixelSize = 15 * 4 / 3;

    struct Options {
        QString title;
        QString subTitle;
        std::optional<SVGIcon> icon;
        bool active = false;
        bool number = false;
        std::optional<QColor> fillColor;
        // None: kCaptionPixelSize.
        std::optional<int> captionPixelSize;
    };

    explicit ActionButton(Options options, QWidget* parent = nullptr);

    void setOptions(Options options);
    const Options& options() const { return _options; }

    // The colours a build takes: the circle's fill, its press highlight, the texts and the icon.
    struct Colors {
        QColor fill;
        QColor highlight;
        QColor text;
        QColor icon;
    };
    static Colors colorsOf(const Options& options);

    // The caption's font at a size, and the largest size (down to `smallest`) at which
    // `caption` fits `width`: a row of buttons takes the smallest of its captions' sizes.
    static QFont captionFontOf(int pixelSize);
    static int fittingCaptionSize(const QString& caption, int width, int smallest = 12);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QRectF circle() const;
    Options _options;
};

} // namespace calvoro
