#pragma once

#include "views/kit/kit_styles.h"

#include <QRect>
#include <QStyledItemDelegate>

namespace calvoro {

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

    RowStyle _style;
};

} // namespace calvoro
