/*
 * Draws the narrow rail beside home's pages and keeps its logo, call tiles and menu icons in step
 * with the session, the calls and the menu. `HomeSideRail` listens to the services' change
 * signals, and its refresh methods compare the current data with what is on display, reusing
 * widgets that still fit. The item and tile classes paint themselves from the flags handed to
 * their `update` and report presses by signal, which the rail turns into calls on
 * `HomeWelcomeViewState`.
 */
#include "views/home/home_side_rail.h"

#include "app/managers/contacts/contacts_manager.h"
#include "app/managers/views/views_manager.h"
#include "app/models/call/call_session.h"
#include "app/models/session/user_session.h"
#include "views/call/call_panel.h"
#include "views/home/home_welcome_view_state.h"
#include "views/kit/custom_cached_image.h"
#include "views/kit/keyboard_reach.h"
#include "views/kit/kit_theme.h"
#include "views/shell/screen_page.h"
#include "views/shell/shell_services.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace calvoro {

namespace {

constexpr int kTileWidth = 64;
constexpr int kCornerRadius = 12;
// Put before a contact's `photourl` to form the path given to the tile's photo.
const QString kPhotoPath = QStringLiteral("/contact/getContactPhoto/");

// From the dark text colour to the primary colour: the rail's selection.
QLinearGradient selectionGradient(const QRectF& rect) {
    // Read from the theme at each painting, so a changed theme shows with the next repaint.
    const auto& scheme = applicationTheme().colorScheme;
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, QColor::fromRgba(scheme.onSurface));
    gradient.setColorAt(1, QColor::fromRgba(scheme.primary));
    return gradient;
}

QColor lightIconColor() {
    return QColor::fromRgba(applicationTheme().colorScheme.onPrimary);
}

// Stands in both for a missing company logo and for a caller without a photo.
QPixmap userIcon() {
    return iconPixmap(SVGIcon::user, lightIconColor(),
                      QSizeF(HomeMenuDrawerItem::kIconSize, HomeMenuDrawerItem::kIconSize));
}

} // namespace

// --- HomeMenuDrawerItem ---------------------------------------------------------------

HomeMenuDrawerItem::HomeMenuDrawerItem(CustomMenuItemPtr entry, QWidget* parent)
    : QAbstractButton(parent), _entry(std::move(entry)) {
    setObjectName(QStringLiteral("railItem"));
    setToolTip(_entry->title);
    setAccessibleName(_entry->title);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // 40 for the icon plus 8 on each side makes a fixed square of 56.
    setFixedSize(sizeHint());
    // `paintEvent` draws the focus ring itself, hence the `Own` mark.
    makeKeyboardReachable(this, FocusMark::Own);
}

QSize HomeMenuDrawerItem::sizeHint() const {
    return {kIconSize + 16, kIconSize + 16};
}

// This overload hides `QWidget::update()`, so a plain repaint has to be asked for by its qualified
// name throughout the class. Unchanged flags return early, which keeps the rail's frequent
// refreshes from repainting.
void HomeMenuDrawerItem::update(bool selected, bool pastille) {
    if (selected == _selected && pastille == _pastille) return;
    _selected = selected;
    _pastille = pastille;
    // Gives assistive tools a trace of the badge, which is otherwise only painted.
    setAccessibleDescription(pastille ? QStringLiteral("•") : QString());
    QWidget::update();
}

// Paints from back to front: gradient, focus ring, icon, badge. The ring comes before the badge
// sets a brush, since a brush set earlier would fill the ring's rectangle.
void HomeMenuDrawerItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the ring: a 2 px pen reaches 1 px beyond the line it follows.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (_selected || _hovered) {
        QPainterPath path;
        path.addRoundedRect(box, kCornerRadius, kCornerRadius);
        painter.fillPath(path, selectionGradient(box));
    }
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(applicationTheme().focusColor), 2));
        painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
    }
    const QSizeF size(kIconSize, kIconSize);
    // Centres the icon: (56 - 40) / 2 puts it at 8, 8.
    const QPointF at((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0);
    painter.drawPixmap(at, iconPixmap(_entry->icon, lightIconColor(), size));
    if (_pastille) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColor(applicationTheme().roles.hangUp));
        // The badge lies inside the icon's top right corner: x runs from 8 + 40 - 10 = 38 to 48, y
        // from 8 to 18.
        painter.drawEllipse(QRectF(at.x() + kIconSize - kBadgeSize, at.y(), kBadgeSize, kBadgeSize));
    }
}

void HomeMenuDrawerItem::enterEvent(QEnterEvent* event) {
    _hovered = true;
    QWidget::update();
    QAbstractButton::enterEvent(event);
}

void HomeMenuDrawerItem::leaveEvent(QEvent* event) {
    _hovered = false;
    QWidget::update();
    QAbstractButton::leaveEvent(event);
}

// --- HomeCallTile ---------------------------------------------------------------------

HomeCallTile::HomeCallTile(std::shared_ptr<sip::SipCall> call, QWidget* parent)
    : QWidget(parent), _call(std::move(call)) {
    setObjectName(QStringLiteral("callTile"));
    setFixedWidth(kTileWidth);
    // The tile takes the focus by Tab but not by a click.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 6, 4, 6);
    layout->setSpacing(4);
    _icon = new QLabel(this);
    _icon->setObjectName(QStringLiteral("tileIcon"));
    _icon->setPixmap(userIcon());
    _icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(_icon, 0, Qt::AlignHCenter);
    _photo = new CustomCachedImage(CustomCachedImage::Options{.path = {}, .borderRadius = 20}, this);
    _photo->setObjectName(QStringLiteral("tilePhoto"));
    _photo->hide();
    layout->addWidget(_photo, 0, Qt::AlignHCenter);
    _name = new QLabel(this);
    _name->setObjectName(QStringLiteral("tileName"));
    // A `QLabel` left to itself guesses whether a text is rich text; a caller's name with tags in
    // it is shown as written.
    _name->setTextFormat(Qt::PlainText);
    _name->setAlignment(Qt::AlignCenter);
    _name->setWordWrap(true);
    _name->setFont(themeFont(TextRole::small));
    QPalette palette = _name->palette();
    palette.setColor(QPalette::WindowText, lightIconColor());
    _name->setPalette(palette);
    layout->addWidget(_name);
    _hangup = new QToolButton(this);
    _hangup->setObjectName(QStringLiteral("tileHangup"));
    _hangup->setIcon(
        QIcon(iconPixmap(SVGIcon::hang_up, themeColor(applicationTheme().roles.hangUp), QSizeF(24, 24))));
    _hangup->setIconSize(QSize(24, 24));
    _hangup->setAutoRaise(true);
    _hangup->setCursor(Qt::PointingHandCursor);
    makeKeyboardReachable(_hangup);
    layout->addWidget(_hangup, 0, Qt::AlignHCenter);
    // One signal is forwarded to another; the tile does not act on the call itself.
    connect(_hangup, &QToolButton::clicked, this, &HomeCallTile::hangupPressed);
}

// Applies only what differs from the last call, so a refresh that changes nothing sets no text,
// loads no photo and repaints nothing. As in the rail's icons, the name hides `QWidget::update()`.
void HomeCallTile::update(const QString& name, const QString& photoPath, bool highlighted) {
    if (_name->text() != name) {
        _name->setText(name);
        setAccessibleName(name);
        // The hang-up button shows only an icon, so the caller's name tells several of them apart
        // for a screen reader.
        _hangup->setAccessibleName(name);
    }
    if (photoPath != _photoPath) {
        _photoPath = photoPath;
        // Exactly one of photo and icon is visible. An empty path only hides the photo, which
        // keeps its former path.
        _photo->setVisible(!photoPath.isEmpty());
        _icon->setVisible(photoPath.isEmpty());
        if (!photoPath.isEmpty()) _photo->setPath(photoPath);
    }
    if (highlighted != _highlighted) {
        _highlighted = highlighted;
        QWidget::update();
    }
}

void HomeCallTile::paintEvent(QPaintEvent*) {
    // With neither highlight nor focus nothing is painted here, and the rail's own background
    // shows through.
    if (!_highlighted && !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(box, kCornerRadius, kCornerRadius);
    if (_highlighted) painter.fillPath(path, selectionGradient(box));
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(applicationTheme().focusColor), 2));
        // No brush is set, so this strokes the outline and leaves the gradient under it visible.
        painter.drawPath(path);
    }
}

void HomeCallTile::mouseReleaseEvent(QMouseEvent* event) {
    // The press counts on release and only inside the tile, so moving off the tile before letting
    // go cancels it. A click on the hang-up button is handled by that button and does not arrive
    // here.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
    QWidget::mouseReleaseEvent(event);
}

void HomeCallTile::keyPressEvent(QKeyEvent* event) {
    // Gives the keyboard the same action as a click; other keys go on to the base class.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT tapped();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- HomeSideRail ---------------------------------------------------------------------

HomeSideRail::HomeSideRail(HomeWelcomeViewState& state, QWidget* parent) : QWidget(parent), _state(state) {
    setObjectName(QStringLiteral("sideRail"));
    setFixedWidth(kWidth);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("railScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The rail paints the drawer's colour itself; the column lets it through.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);
    auto* column = new QWidget(scroll);
    column->setAutoFillBackground(false);
    scroll->setWidget(column);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(8);

    _logo = new QLabel(column);
    _logo->setObjectName(QStringLiteral("railLogo"));
    _logo->setFixedSize(HomeMenuDrawerItem::kIconSize, HomeMenuDrawerItem::kIconSize);
    _logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(_logo, 0, Qt::AlignHCenter);

    _tilesBox = new QWidget(column);
    _tilesLayout = new QVBoxLayout(_tilesBox);
    _tilesLayout->setContentsMargins(0, 0, 0, 0);
    _tilesLayout->setSpacing(6);
    layout->addWidget(_tilesBox, 0, Qt::AlignHCenter);

    _itemsBox = new QWidget(column);
    _itemsLayout = new QVBoxLayout(_itemsBox);
    _itemsLayout->setContentsMargins(0, 0, 0, 0);
    _itemsLayout->setSpacing(8);
    layout->addWidget(_itemsBox, 0, Qt::AlignHCenter);
    // Takes up the spare height, which keeps the groups at the top of a tall window.
    layout->addStretch(1);

    const HomeServices& services = _state.services();
    connect(&services.views, &ViewsManager::changed, this, &HomeSideRail::refresh);
    // The tiles show the live calls and mark the displayed one.
    connect(&services.calls, &CallSession::callsChanged, this, &HomeSideRail::_refreshTiles);
    connect(&services.calls, &CallSession::displayedCallChanged, this, &HomeSideRail::_refreshTiles);
    connect(&services.shell.session, &UserSession::changed, this, &HomeSideRail::refresh);
    // A contact change can bring or remove a tile's photo.
    connect(&services.contacts, &ContactsManager::changed, this, &HomeSideRail::refresh);
    // Needed because the signals above report only later changes.
    refresh();
}

void HomeSideRail::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor::fromRgba(applicationTheme().drawerBackground));
}

std::vector<HomeMenuDrawerItem*> HomeSideRail::items() const {
    std::vector<HomeMenuDrawerItem*> out;
    // The entries are `QPointer`s, which turn null when a widget is destroyed elsewhere; such
    // entries are skipped.
    for (const auto& item : _items)
        if (item) out.push_back(item);
    return out;
}

std::vector<HomeCallTile*> HomeSideRail::tiles() const {
    std::vector<HomeCallTile*> out;
    for (const auto& tile : _tiles)
        if (tile) out.push_back(tile);
    return out;
}

void HomeSideRail::refresh() {
    _refreshLogo();
    _refreshTiles();
    _refreshItems();
}

void HomeSideRail::_refreshLogo() {
    const std::optional<QByteArray>& logo = _state.services().shell.session.logoData();
    const QByteArray bytes = logo.value_or(QByteArray());
    // `_logoShown` separates "nothing drawn yet" from "drawn without a logo". On the first run
    // without a logo both byte arrays are empty, and the comparison alone would leave the label
    // blank.
    if (_logoShown && bytes == _shownLogo) return;
    _logoShown = true;
    _shownLogo = bytes;
    QPixmap picture;
    // Bytes that are not a readable picture lead to the user icon. They are remembered all the
    // same, so they are not decoded again until they change.
    if (!bytes.isEmpty() && picture.loadFromData(bytes)) {
        const qreal ratio = devicePixelRatioF();
        // Scales in device pixels and then sets the ratio. At a ratio of 1.5 the box is 60 by 60,
        // so a 120 by 60 logo becomes 60 by 30 pixels and is shown at 40 by 20.
        picture = picture.scaled(QSize(HomeMenuDrawerItem::kIconSize, HomeMenuDrawerItem::kIconSize) * ratio,
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(ratio);
        _logo->setPixmap(picture);
        _logo->setProperty("hasLogo", true);
    } else {
        _logo->setPixmap(userIcon());
        _logo->setProperty("hasLogo", false);
    }
}

// Rebuilds the icons only if the entries differ in number, order or identity; otherwise the
// widgets stay, and with them their focus and hover state, and only the flags are passed on.
void HomeSideRail::_refreshItems() {
    const std::vector<CustomMenuItemPtr> entries = _state.pageEntries();
    bool same = entries.size() == _items.size();
    // Compares pointers, so a new entry object with the same title still causes a rebuild, as does
    // an icon destroyed elsewhere.
    for (std::size_t i = 0; same && i < entries.size(); ++i)
        same = _items[i] && _items[i]->entry() == entries[i];
    if (!same) {
        for (auto& item : _items)
            delete item.data();
        _items.clear();
        for (const CustomMenuItemPtr& entry : entries) {
            auto* item = new HomeMenuDrawerItem(entry, _itemsBox);
            _itemsLayout->addWidget(item, 0, Qt::AlignHCenter);
            connect(item, &QAbstractButton::clicked, this, [this, entry] { _state.onItemTapped(entry); });
            _items.emplace_back(item);
        }
    }
    const CustomMenuItemPtr& selected = _state.services().views.selectedItem();
    // No null test is needed: either the loop above found every icon alive or they have just been
    // made.
    for (const auto& item : _items)
        item->update(item->entry()->isSelected && item->entry() == selected, item->entry()->pastille);
}

// Matches tiles to calls by pointer, reuses those found, adds the missing ones and deletes the
// rest at the end. Reuse keeps a tile's focus and its loaded photo through a change in another
// call.
void HomeSideRail::_refreshTiles() {
    const HomeServices& services = _state.services();
    const CallSession& calls = services.calls;
    const auto& shown = calls.displayedCall();
    std::vector<QPointer<HomeCallTile>> kept;
    int index = 0;
    for (const auto& [call, data] : calls.calls()) {
        if (!call) continue;
        HomeCallTile* tile = nullptr;
        for (auto& existing : _tiles)
            if (existing && existing->call() == call) tile = existing;
        if (!tile) {
            tile = new HomeCallTile(call, _tilesBox);
            // The handlers hold the call weakly, so the connections do not keep it alive; `lock()`
            // may therefore hand a null pointer to the state.
            const std::weak_ptr<sip::SipCall> weak = call;
            connect(tile, &HomeCallTile::tapped, this,
                    [this, weak] { _state.onCallTileTapped(weak.lock()); });
            connect(tile, &HomeCallTile::hangupPressed, this,
                    [this, weak] { _state.onCallTileHangup(weak.lock()); });
        }
        // Inserting a tile that is already in the layout moves it. From A, B to calls B, C: B goes
        // to 0, C to 1, and A is pushed to 2 until it is deleted below.
        _tilesLayout->insertWidget(index++, tile, 0, Qt::AlignHCenter);
        QString photo;
        // The photo stays empty, and the tile shows the user icon, unless the call has a number, a
        // contact matches it exactly and that contact has a photo.
        if (data && data->deviceToCall) {
            const std::optional<EntrepriseContact> contact =
                services.contacts.getExactContactFromInput(*data->deviceToCall);
            if (contact && contact->photourl && !contact->photourl->isEmpty())
                photo = kPhotoPath + *contact->photourl;
        }
        const QString name =
            data && data->remoteName && !data->remoteName->isEmpty() ? *data->remoteName : kUnknownCaller;
        // The displayed call is recognised by its id, and without one no tile is highlighted.
        tile->update(name, photo, shown && shown->id() == call->id());
        kept.emplace_back(tile);
    }
    // `_tiles` still holds the tiles of the previous run here, so those absent from `kept` belong
    // to calls that are gone.
    for (auto& existing : _tiles)
        if (existing && std::find(kept.begin(), kept.end(), existing) == kept.end()) delete existing.data();
    _tiles = std::move(kept);
    // A hidden box takes no spacing in the column, so no gap is left between logo and icons when
    // there are no calls.
    _tilesBox->setVisible(!_tiles.empty());
}

} // namespace calvoro
