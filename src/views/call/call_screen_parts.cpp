/*
 * Paints the call screen's photo, the rows for other calls and the card behind the buttons. Values
 * come in through the setters, and presses on a row go out through its callbacks, which may be
 * left empty. A row holds its call weakly, so a callback can receive null once the call is gone.
 * Row icons take their colours when they are set, whereas the cards read the theme at paint time.
 */
#include "views/call/call_screen_parts.h"

#include "app/i18n/l10n.h"
#include "views/call/call_panel.h"
#include "views/kit/custom_cached_image.h"
#include "views/kit/kit_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace calvoro {

namespace {

constexpr int kRowIconSize = 22;
constexpr int kCardRadius = 16;

QToolButton* rowButton(QWidget* parent, const QString& objectName) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(kRowIconSize, kRowIconSize));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// A soft shadow under a rounded card.
void paintRaisedCard(QPainter& painter, const QRectF& box, qreal radius) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Overlapping rings, widest first, pile up most next to the card, so the shadow fades
    // outwards. At i = 6 a ring reaches 3.6 px past the left and right edges and 6.8 px below; at
    // i = 1 it is 0.6 and 2.8 px. Callers inset the box to leave room for this.
    for (int i = 6; i >= 1; --i) {
        painter.setBrush(themeColor(applicationTheme().colorScheme.shadow, 6));
        painter.drawRoundedRect(box.adjusted(-i * 0.6, -i * 0.3 + 2, i * 0.6, i * 0.8 + 2), radius + i,
                                radius + i);
    }
    painter.setBrush(QColor::fromRgba(applicationTheme().colorScheme.surfaceContainerLowest));
    painter.drawRoundedRect(box, radius, radius);
}

} // namespace

// --- CallPhoto ---------------------------------------------------------------------------

CallPhoto::CallPhoto(int size, QWidget* parent) : QWidget(parent), _size(size) {
    setObjectName(QStringLiteral("callPhoto"));
    setFixedSize(size, size);
}

// The image widget is built on the first path that is not empty and reused afterwards. An empty
// path just hides it, which lets paintEvent draw the user icon.
void CallPhoto::setPath(const QString& path) {
    if (path == _path) return;
    _path = path;
    if (path.isEmpty()) {
        if (_image) _image->hide();
    } else if (!_image) {
        CustomCachedImage::Options options;
        options.path = path;
        options.width = options.height = _size;
        options.iconWidth = options.iconHeight = 100;
        options.iconColor = themeColor(applicationTheme().roles.onPhotoFill);
        options.backgroundColor = themeColor(applicationTheme().roles.photoFill);
        options.borderRadius = 100;
        options.withBackground = true;
        _image = new CustomCachedImage(options, this);
        _image->setGeometry(rect());
        // A child added to a parent already on screen stays hidden until it is shown.
        _image->show();
    } else {
        _image->setPath(path);
        _image->show();
    }
    update();
}

void CallPhoto::paintEvent(QPaintEvent*) {
    if (_image && _image->isVisible()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(themeColor(applicationTheme().roles.photoFill));
    painter.drawEllipse(rect());
    const QSizeF iconSize(100, 100);
    const QPixmap icon =
        iconPixmap(SVGIcon::user, themeColor(applicationTheme().roles.onPhotoFill), iconSize);
    const QRectF target((width() - iconSize.width()) / 2, (height() - iconSize.height()) / 2,
                        iconSize.width(), iconSize.height());
    // The source rectangle is in the pixmap's own pixels, so an icon rendered at a higher density
    // still fits the 100 by 100 target. With a 160 px photo that target starts at (160 - 100) / 2
    // = 30.
    painter.drawPixmap(target, icon, QRectF(QPointF(0, 0), icon.size()));
}

// --- OtherCallRow -------------------------------------------------------------------------

OtherCallRow::OtherCallRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("otherCallRow"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(52);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(8);
    _hold = rowButton(this, QStringLiteral("otherCallHold"));
    _hangup = rowButton(this, QStringLiteral("otherCallHangup"));
    _hangup->setIcon(QIcon(iconPixmap(SVGIcon::hang_up, themeColor(applicationTheme().roles.hangUp),
                                      QSizeF(kRowIconSize, kRowIconSize))));
    _name = new QLabel(this);
    _name->setObjectName(QStringLiteral("otherCallName"));
    // The name may come from the remote side; plain text keeps QLabel from reading markup in it.
    _name->setTextFormat(Qt::PlainText);
    layout->addWidget(_hold);
    layout->addWidget(_hangup);
    layout->addWidget(_name, 1);
    connect(_hold, &QToolButton::clicked, this, [this] {
        if (onHoldOrResume) onHoldOrResume(call());
    });
    connect(_hangup, &QToolButton::clicked, this, [this] {
        if (onHangup) onHangup(call());
    });
}

void OtherCallRow::setCall(const std::shared_ptr<sip::SipCall>& call, const QString& name, bool held,
                           const L10n& texts) {
    _call = call;
    _name->setText(name);
    setAccessibleName(name);
    // A new row has _held false, so a first call that is not held changes nothing; the null icon
    // test is what gives it its pause icon.
    if (held != _held || _hold->icon().isNull()) {
        _held = held;
        // The icon shows what a press will do, not the present state: play for a held call.
        _hold->setIcon(QIcon(
            iconPixmap(held ? SVGIcon::play : SVGIcon::pause,
                       themeColor(held ? applicationTheme().roles.resume : applicationTheme().roles.hold),
                       QSizeF(kRowIconSize, kRowIconSize))));
    }
    _hold->setAccessibleName((held ? texts.resume() : texts.hold()) + QStringLiteral(" : ") + name);
    _hangup->setAccessibleName(texts.hangup() + QStringLiteral(" : ") + name);
}

void OtherCallRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRaisedCard(painter, QRectF(rect()).adjusted(4, 3, -4, -5), 10);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        // The ring follows a box 1 px larger than the card on all sides, so it frames the card's
        // edge.
        painter.setPen(QPen(QColor::fromRgba(applicationTheme().focusColor), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 2, -3, -4), 10, 10);
    }
}

void OtherCallRow::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press, even outside it, so dragging off the
    // row cancels. The two buttons keep their own clicks, while the label lets its mouse events
    // through to the row.
    if (rect().contains(event->position().toPoint()) && onDisplay) onDisplay(call());
}

void OtherCallRow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        onDisplay) {
        onDisplay(call());
        return;
    }
    // Other keys, and the activating ones while onDisplay is empty, go on to the parent through
    // the base class.
    QWidget::keyPressEvent(event);
}

// --- CallPanelCard --------------------------------------------------------------------------

void CallPanelCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintRaisedCard(painter, QRectF(rect()).adjusted(6, 4, -6, -8), kCardRadius);
}

} // namespace calvoro
