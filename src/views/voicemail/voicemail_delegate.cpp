/*
 * Draws a voice message as a rounded card from the model's roles and works out where its controls
 * lie. sizeHint() derives the row height from the number of text lines, geometry() splits the row
 * into rectangles, and paint() draws into those same rectangles, so a caller that hit-tests with
 * geometry() matches what is on screen. lineCount() and paint() have to test the same roles for
 * the optional lines, or the height and the drawn text drift apart. sliderValueAt() goes the other
 * way, from a pixel to seconds.
 */
#include "views/voicemail/voicemail_delegate.h"

#include "views/kit/kit_theme.h"
#include "views/voicemail/voicemail_model.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace calvoro {

namespace {

// paint() draws four lines for any message (name, controls, transcription, date), so the base of
// five leaves one line height to spare. A title and the unlistened notice add one each: 5 for a
// listened message without title, 7 for an unlistened one with a title.
int lineCount(const QModelIndex& index) {
    int lines = 5;
    if (!index.data(VoicemailModel::TitleLineRole).toString().isEmpty()) ++lines;
    if (!index.data(VoicemailModel::ListenedRole).toBool()) ++lines;
    return lines;
}

} // namespace

VoicemailDelegate::VoicemailDelegate(QObject* parent)
    : QStyledItemDelegate(parent), _style(kit_styles::voicemailRow()) {}

// The margin counts twice because geometry() insets the card on both sides, and the padding twice
// because it lies inside the card above and below. The 300 stands in while the view has given no
// width yet.
QSize VoicemailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int height = 2 * _style.padding + lineCount(index) * _style.lineHeight + 2 * _style.margin;
    return {option.rect.width() > 0 ? option.rect.width() : 300, height};
}

// Depends on the row's rectangle alone: the phone rectangle is returned even for a message without
// a number, so a press there needs its own check of CanCallRole.
VoicemailCardGeometry VoicemailDelegate::geometry(const QRect& row, const QModelIndex& index) const {
    VoicemailCardGeometry g;
    g.card = row.adjusted(_style.margin, _style.margin, -_style.margin, -_style.margin);
    const int left = g.card.left() + _style.padding + _style.avatar + _style.padding;
    const int right = g.card.right() - _style.padding;
    const int top = g.card.top() + _style.padding;
    const int line2 = top + _style.lineHeight;
    g.phone = QRect(right - 26, top - 3, 28, 28);
    g.play = QRect(left, line2 + (_style.lineHeight - _style.controlSize) / 2 + 4, _style.controlSize,
                   _style.controlSize);
    g.menu = QRect(right - 24, g.play.top(), 26, _style.controlSize);
    g.progress = QRect(g.menu.left() - 56, g.play.top(), 52, _style.controlSize);
    // The slider takes what is left between play and time. With play ending at pixel 100 and the
    // time starting at 300, it starts at 110 and is 182 wide, so its last pixel is 291 and 8
    // pixels stay free before the time.
    g.slider =
        QRect(g.play.right() + 10, g.play.center().y() - 8, g.progress.left() - g.play.right() - 18, 16);
    Q_UNUSED(index);
    return g;
}

// Divides by width - 1 because the last pixel lies at left + width - 1 and must give the full
// duration. For a track at 110, 182 wide, and 60 seconds: x = 110 gives 0, x = 200 gives 90 / 181
// of 60, rounded to 30, and x = 291 gives 60. A drag past either end is clamped.
qint64 VoicemailDelegate::sliderValueAt(const QRect& track, int x, qint64 duration) const {
    if (track.width() <= 0 || duration <= 0) return 0;
    const double fraction = std::clamp(double(x - track.left()) / double(track.width() - 1), 0.0, 1.0);
    return qRound64(fraction * double(duration));
}

void VoicemailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // Paired with the restore() at the end, so that the pens, brushes, fonts and render hint set
    // here do not leak into the next item drawn with this painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const VoicemailCardGeometry g = geometry(option.rect, index);
    QPainterPath path;
    path.addRoundedRect(g.card, _style.radius, _style.radius);
    QColor cardColor = QColor::fromRgba(_style.cardColor);
    if (option.state & QStyle::State_HasFocus) cardColor = cardColor.darker(106);
    painter->fillPath(path, cardColor);

    const QColor primary = QColor::fromRgba(_style.primary);
    const int top = g.card.top() + _style.padding;
    painter->drawPixmap(
        g.card.left() + _style.padding, top,
        iconPixmap(SVGIcon::user_circle_single, primary, QSizeF(_style.avatar, _style.avatar)));
    // The text lines start at the play button's left edge, which keeps them clear of the avatar.
    const int left = g.play.left();
    const int width = g.card.right() - _style.padding - left;

    // 1: name, mood sign, duration, phone.
    int x = left;
    const QString name = index.data(VoicemailModel::NameRole).toString() + QLatin1Char(' ');
    const QFontMetrics nameMetrics(_style.name);
    // The 140 pixels held back leave room on the same line for the mood sign, the duration and the
    // phone icon.
    const QString shownName = nameMetrics.elidedText(name, Qt::ElideRight, width - 140);
    painter->setPen(QColor::fromRgba(_style.textColor));
    painter->setFont(_style.name);
    painter->drawText(QRect(x, top, width, _style.lineHeight), Qt::AlignLeft | Qt::AlignVCenter, shownName);
    x += nameMetrics.horizontalAdvance(shownName);
    painter->setFont(_style.mood);
    const QString mood = index.data(VoicemailModel::MoodRole).toString();
    painter->drawText(QRect(x, top, 40, _style.lineHeight), Qt::AlignLeft | Qt::AlignVCenter, mood);
    // Measured in the mood font that drew the sign; the name font's metrics would put the duration
    // at the wrong place.
    x += QFontMetrics(_style.mood).horizontalAdvance(mood);
    painter->setFont(_style.name);
    painter->drawText(QRect(x, top, width, _style.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QStringLiteral(", ") + index.data(VoicemailModel::DurationTextRole).toString());
    if (index.data(VoicemailModel::CanCallRole).toBool())
        painter->drawPixmap(g.phone.center().x() - 10, g.phone.center().y() - 10,
                            iconPixmap(SVGIcon::phone, QColor::fromRgba(_style.phone), QSizeF(20, 20)));

    // 2: play or pause, slider, time, menu.
    const bool playing = index.data(VoicemailModel::PlayingRole).toBool();
    painter->drawPixmap(g.play.topLeft(), iconPixmap(playing ? SVGIcon::pause : SVGIcon::play, primary,
                                                     QSizeF(_style.controlSize, _style.controlSize)));
    const qint64 duration = index.data(VoicemailModel::DurationRole).toLongLong();
    const qint64 value = index.data(VoicemailModel::SliderValueRole).toLongLong();
    // The visible bar is 4 pixels high inside the 16-pixel slider rectangle, which leaves a taller
    // area to press.
    const QRect track(g.slider.left(), g.slider.center().y() - 2, g.slider.width(), 4);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgba(_style.track));
    painter->drawRoundedRect(track, 2, 2);
    // At 15 of 60 seconds on a 182-pixel track this is 45.5, cut to 45. A zero duration leaves the
    // knob at the left end instead of dividing by zero.
    const int filled = duration > 0 ? int(double(track.width()) * double(value) / double(duration)) : 0;
    painter->setBrush(primary);
    painter->drawRoundedRect(QRect(track.left(), track.top(), filled, track.height()), 2, 2);
    painter->drawEllipse(QPoint(track.left() + filled, track.center().y()), 7, 7);
    painter->setPen(QColor::fromRgba(_style.mutedColor));
    painter->setFont(_style.body);
    painter->drawText(g.progress, Qt::AlignCenter, index.data(VoicemailModel::ProgressTextRole).toString());
    painter->setBrush(QColor::fromRgba(_style.mutedColor));
    painter->setPen(Qt::NoPen);
    for (int dot = -1; dot <= 1; ++dot)
        painter->drawEllipse(QPoint(g.menu.center().x(), g.menu.center().y() + 6 * dot), 2, 2);

    // 3 to 6.
    int y = g.play.bottom() + 6;
    // Moves `y` down after each text, so the order of the calls is the order on the card. The pen
    // has to be set here, since the dots above leave the painter without one and text would not
    // show.
    auto line = [&](const QString& text, const QFont& font, QRgb color) {
        painter->setFont(font);
        painter->setPen(QColor::fromRgba(color));
        painter->drawText(QRect(left, y, width, _style.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
        y += _style.lineHeight;
    };
    const QString title = index.data(VoicemailModel::TitleLineRole).toString();
    // A skipped title takes up no height, in step with lineCount().
    if (!title.isEmpty()) line(title, _style.italic, _style.textColor);
    const bool hasTranscription = index.data(VoicemailModel::HasTranscriptionRole).toBool();
    line(index.data(VoicemailModel::TranscriptionRole).toString(),
         hasTranscription ? _style.italic : _style.body, _style.textColor);
    line(index.data(VoicemailModel::DateRole).toString(), _style.body, _style.mutedColor);
    if (!index.data(VoicemailModel::ListenedRole).toBool())
        line(index.data(VoicemailModel::NotListenedRole).toString(), _style.body, _style.alert);
    painter->restore();
}

} // namespace calvoro
