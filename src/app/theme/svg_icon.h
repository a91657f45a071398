#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <array>

namespace calvoro {

#define CALVORO_SVG_ICONS(X)                                                                                 \
    X(ai_cloud)                                                                                              \
    X(arrow_shrink_diagonal)                                                                                 \
    X(bluetooth)                                                                                             \
    X(browser_lock)                                                                                          \
    X(browser_multiple_window)                                                                               \
    X(busy_computer)                                                                                         \
    X(check)                                                                                                 \
    X(cloud_add)                                                                                             \
    X(cloud_check)                                                                                           \
    X(cloud_data_transfer)                                                                                   \
    X(cloud_refresh)                                                                                         \
    X(cog)                                                                                                   \
    X(contact_phonebook)                                                                                     \
    X(delete_)                                                                                               \
    X(delete_keyboard)                                                                                       \
    X(fastforward_clock)                                                                                     \
    X(hang_up)                                                                                               \
    X(incoming_call)                                                                                         \
    X(invisible)                                                                                             \
    X(keyboard)                                                                                              \
    X(login)                                                                                                 \
    X(magnifying_glass2)                                                                                     \
    X(microphone)                                                                                            \
    X(microphone_off)                                                                                        \
    X(missed_call)                                                                                           \
    X(move_right)                                                                                            \
    X(next)                                                                                                  \
    X(outgoing_call)                                                                                         \
    X(pause)                                                                                                 \
    X(phone)                                                                                                 \
    X(play)                                                                                                  \
    X(recording_tape_bubble_circle)                                                                          \
    X(refresh)                                                                                               \
    X(substract)                                                                                             \
    X(user)                                                                                                  \
    X(user_circle_single)                                                                                    \
    X(user_identifier_card)                                                                                  \
    X(visible)                                                                                               \
    X(volume_level_high)                                                                                     \
    X(webcam)                                                                                                \
    X(webcam_off)

// The application's icons. `delete` is a C++ keyword, so its value is written delete_;
// its name and file are still "delete".
enum class SVGIcon {
#define CALVORO_SVG_ICON_ENUMERATOR(name) name,
    CALVORO_SVG_ICONS(CALVORO_SVG_ICON_ENUMERATOR)
#undef CALVORO_SVG_ICON_ENUMERATOR
};

inline constexpr std::size_t kSvgIconCount = 0
#define CALVORO_SVG_ICON_COUNT(name) +1
    CALVORO_SVG_ICONS(CALVORO_SVG_ICON_COUNT);
#undef CALVORO_SVG_ICON_COUNT

// Every value, in the enumeration's order.
const std::array<SVGIcon, kSvgIconCount>& allSvgIcons();

// How getValue draws: the colour every covered pixel takes, and the box in logical pixels.
struct SvgIconStyle {
    QColor color = QColor::fromRgba(0xFF2D3436);
    qreal height = 25;
    qreal width = 25;
};

class SVGIconExtension {
public:
    SVGIconExtension() = delete;

    // The value's name with every "_" written "-" (hang_up: "hang-up").
    static QString name(SVGIcon icon);
    // Its file among the application's resources: ":/assets/app_icons/<name>.svg".
    static QString path(SVGIcon icon);
    // The icon drawn in one colour, fitted into the box keeping its proportions, centred
    // and clipped, at the screen's device pixel ratio. Called with designated fields:
    // getValue(SVGIcon::phone, {.color = Qt::white}).
    static QImage getValue(SVGIcon icon, const SvgIconStyle& style = {});
    // The same with all four given (the window title bar's 20 by 20).
    static QImage _getSvgIcon(SVGIcon icon, const QColor& color, qreal width, qreal height);
    // The drawing itself, from any SVG file and at a given device pixel ratio. A file that
    // is missing or does not parse gives a transparent picture of the box's size and one
    // warning line.
    static QImage renderFile(const QString& path, const QColor& color, qreal width, qreal height,
                             qreal devicePixelRatio);
};

} // namespace calvoro
