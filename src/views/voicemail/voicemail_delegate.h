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
};

// Paints one voice message as a card of six lines: name, mood and duration with the
// phone button; play or pause, slider, time and the menu; the title (when there is
// one); the transcription; the date; "Not listened" in red while unlistened.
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
    RowStyle _style;
};

} // namespace calvoro
