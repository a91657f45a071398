#pragma once

#include <QFont>
#include <QRect>
#include <QRgb>
#include <QStyledItemDelegate>

namespace calvoro {

struct CalvoroTheme;

// How a voice message's card looks, from the theme.
struct VoicemailCardStyle {
    QFont name; // bold
    QFont body; // the lines under it
    QFont mood; // the mood sign, in the colour emoji family
    QFont italic;
    QRgb textColor;
    QRgb mutedColor;
    QRgb cardColor;
    QRgb primary;
    QRgb phone;
    QRgb notListened;
    QRgb track;
    int margin = 8;
    int padding = 12;
    int radius = 12;
    int avatar = 40;
    int playSize = 25;
    int lineHeight = 22;
    static VoicemailCardStyle of(const CalvoroTheme& theme);
};

// Where the pressable parts of a card lie.
struct VoicemailCardGeometry {
    QRect card;
    QRect phone;
    QRect play;
    QRect slider; // the track
    QRect progress;
    QRect menu;
    // The title (empty when there is none) and the transcription, each as high as its
    // whole text wrapped to the card's width.
    QRect title;
    QRect transcription;
};

// Paints one voice message as a card: name, mood and duration with the phone button;
// play or pause, slider, time and the menu; the title (when there is one) and the
// transcription, each wrapped to as many lines as it needs; the date; "Not listened"
// in red while unlistened. The card grows with its texts and the view's width.
class VoicemailDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VoicemailDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    VoicemailCardGeometry geometry(const QRect& rowRect, const QModelIndex& index) const;
    // The slider's value in seconds at the point `x` of the track.
    qint64 sliderValueAt(const QRect& track, int x, qint64 duration) const;

private:
    // The height of `text` in `font` wrapped to `width`: one line's height when it fits.
    int _textHeight(const QString& text, const QFont& font, int width) const;
    int _textWidth(int rowWidth) const;

    VoicemailCardStyle _style;
};

} // namespace calvoro
