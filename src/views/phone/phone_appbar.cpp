/*
 * Draws the search bar from PhoneAppBarState and passes the user's actions back to it. Edits,
 * clicks and filtered key and mouse events go to the state, its changed() signal runs
 * _refreshView(), and that one method sets the field, the buttons and the drop-down from the
 * state. The drop-down is built when first needed, as a child of the window so that it can reach
 * below the bar; hence it is placed by hand and deleted by hand.
 */
#include "views/phone/phone_appbar.h"

#include "app/i18n/l10n.h"
#include "views/contacts/contact_card_painter.h"
#include "views/contacts/contact_photo_cache.h"
#include "views/kit/contact_suggestion_popup.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/kit_theme.h"
#include "views/phone/phone_app_bar_state.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace calvoro {
namespace {

constexpr int kIconSize = 20;

// The parent owns the button; the object name lets it be found with findChild().
QToolButton* iconButton(SVGIcon icon, QRgb color, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(iconPixmap(icon, QColor::fromRgba(color), QSizeF(kIconSize, kIconSize)));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

PhoneAppbar::PhoneAppbar(std::unique_ptr<PhoneAppBarState> state, QWidget* parent)
    : QWidget(parent), _state(std::move(state)), _photos(std::make_unique<ContactPhotoCache>()) {
    setObjectName(QStringLiteral("phoneAppbar"));
    setFixedHeight(kHeight);
    const CalvoroTheme& theme = applicationTheme();
    const L10n& texts = _state->texts();

    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("searchField"));
    _field->setPlaceholderText(texts.searchContactsNumbers());
    _field->setAccessibleName(texts.searchContactsNumbers());
    _field->addAction(QIcon(iconPixmap(SVGIcon::magnifying_glass2, QColor::fromRgba(theme.iconColor),
                                       QSizeF(kIconSize, kIconSize))),
                      QLineEdit::LeadingPosition);
    _clear = iconButton(SVGIcon::delete_, theme.iconColor, QStringLiteral("searchClear"), this);
    _clear->setFixedSize(kIconSize + 8, kIconSize + 8);
    _clear->setAccessibleName(texts.close());
    _refresh = iconButton(SVGIcon::refresh, theme.colorScheme.primary, QStringLiteral("searchRefresh"), this);
    _refresh->setAccessibleName(texts.recent());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    row->addWidget(_field, 1);
    row->addWidget(_clear);
    row->addWidget(_refresh);

    // textEdited fires for the user's edits only, so the setText() in _refreshView() does not come
    // back as a new query.
    connect(_field, &QLineEdit::textEdited, this,
            [this](const QString& text) { _state->onQueryEdited(text); });
    connect(_clear, &QToolButton::clicked, this, [this] { _state->onClear(); });
    connect(_refresh, &QToolButton::clicked, this, [this] { _state->onRefresh(); });
    connect(_state.get(), &PhoneAppBarState::changed, this, &PhoneAppbar::_refreshView);
    connect(_state.get(), &PhoneAppBarState::message, this,
            [this](const QString& text) { CustomSnackBar::show(this, text); });
    // The filter sees the field's presses and keys before the field does, which lets the drop-down
    // take Escape and the row keys.
    _field->installEventFilter(this);
    // Nothing has sent changed() yet, so the first state is drawn here.
    _refreshView();
}

// If the window has already destroyed the drop-down, the QPointer is null and the delete does
// nothing. Otherwise the drop-down has to go now, while the photo cache it points to still exists:
// the members are destroyed after this body.
PhoneAppbar::~PhoneAppbar() {
    // The drop-down lies in the window, not in the bar.
    delete _dropDown.data();
}

// A changed() that arrives while the widgets are being set is dropped by the flag, which keeps
// this from running inside itself.
void PhoneAppbar::_refreshView() {
    if (_refreshing) return;
    _refreshing = true;
    setVisible(_state->isShown());
    // The text is set only when it differs, since setText() moves the cursor to the end and would
    // disturb typing in the middle of the query.
    if (_field->text() != _state->query()) _field->setText(_state->query());
    _clear->setVisible(_state->showsClear());
    _refresh->setVisible(_state->showsRefresh());
    const bool open = _state->isDropDownOpen() && _state->isShown();
    // The drop-down needs a window other than the bar itself to lie in; without one it stays
    // unbuilt. Until this block has run, the list, the empty label and the rows are null, so
    // rows(), which returns a reference, must not be called before.
    if (open && !_dropDown && window() != this) {
        auto* popup =
            new ContactSuggestionPopup({.card = {.expandable = false, .showSync = true, .showNumber = true},
                                        .photos = _photos.get(),
                                        .look = ContactSuggestionPopup::Look::page,
                                        .uniformRows = true,
                                        .emptyText = _state->texts().noContactFound(),
                                        .name = QStringLiteral("searchDropDown"),
                                        .listName = QStringLiteral("searchSuggestions"),
                                        .emptyName = QStringLiteral("searchEmpty")},
                                       window());
        popup->emptyLabel()->setAlignment(Qt::AlignCenter);
        _dropDown = popup;
        _list = popup->list();
        _empty = popup->emptyLabel();
        _rows = &popup->model();
        connect(popup, &ContactSuggestionPopup::rowChosen, this, [this](int row) { _state->onRowTap(row); });
        connect(popup, &ContactSuggestionPopup::syncPressed, this,
                [this](int row) { _state->onRowSync(row); });
        // No layout holds the drop-down, so the window's resizes have to be heard to place it
        // again.
        window()->installEventFilter(this);
    }
    if (_dropDown) {
        // The rows are kept current even while the drop-down is hidden; only its place and
        // stacking wait until it is open.
        _dropDown->setContacts(_state->suggestions());
        _dropDown->setVisible(open);
        if (open) {
            _placeDropDown();
            _dropDown->raise();
        }
    }
    _refreshing = false;
}

// The height is the smallest of what the rows want, the fixed maximum and the room left in the
// window. Were a row 60 px high, no rows would give 60, for the empty text, three would give 180,
// and eight would want 480 but get 300. With 100 px left under the bar, three rows would get 100.
// The room never counts as less than one row, even at the window's lower edge.
void PhoneAppbar::_placeDropDown() {
    if (!_dropDown) return;
    // The bar's lower left corner in the window's coordinates, which are those the drop-down is
    // placed in.
    const QPoint origin = mapTo(window(), QPoint(0, height()));
    const int rowHeight = ContactCardPainter::headerHeight(kit_styles::contactRow());
    const int wanted =
        _state->suggestions().isEmpty() ? rowHeight : int(_state->suggestions().size()) * rowHeight;
    const int room = std::max(rowHeight, window()->height() - origin.y());
    _dropDown->setGeometry(origin.x(), origin.y(), width(), std::min({wanted, kDropDownMaxHeight, room}));
}

// A mouse press is reported but still reaches the field, which needs it to place the cursor.
// Escape is swallowed only while the drop-down is open.
bool PhoneAppbar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field) {
        if (event->type() == QEvent::MouseButtonPress) _state->onFieldPressed();
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
            _state->isDropDownOpen()) {
            _state->closeDropDown();
            return true;
        }
        if (event->type() == QEvent::KeyPress && _state->isDropDownOpen() && _list &&
            !_state->suggestions().isEmpty()) {
            // The keyboard's way through the rows: Up and Down move, Enter chooses.
            if (_dropDown->handleKey(static_cast<QKeyEvent*>(event)->key())) return true;
        }
    }
    if (watched == window()) {
        if (event->type() == QEvent::Resize) _placeDropDown();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace calvoro
