/*
 * Builds the Contacts page and turns what the user does on the list into calls on
 * ContactsViewState. The list shows the state's proxy, so the indexes that come from the list or
 * its delegate count filtered rows; _sourceRow turns them into model rows before the model or
 * state is used. Mouse presses arrive as delegate signals and keys through an event filter on the
 * list, and both end in the same _toggle and _syncPressed. A single animation serves all cards,
 * with _animated telling which one it moves.
 */
#include "views/contacts/contacts_view.h"

#include "app/controllers/contact/contacts_view_controller.h"
#include "views/contacts/contact_card_delegate.h"
#include "views/contacts/contact_photo_cache.h"
#include "views/contacts/contacts_view_state.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/empty_list_note.h"
#include "views/kit/pull_to_refresh.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace calvoro {

ContactsView::ContactsView(ContactsManager& contacts, ContactsViewController& search, const L10n& texts,
                           QWidget* parent)
    : QWidget(parent), _photos(std::make_unique<ContactPhotoCache>()) {
    setObjectName(QStringLiteral("contactsView"));
    _state = new ContactsViewState(contacts, search, texts, this);
    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("contactsList"));
    _list->setAccessibleName(QStringLiteral("Contacts"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setMouseTracking(false);
    // Rows differ in height only while a card is open; the view asks each row.
    _list->setUniformItemSizes(false);
    _delegate = new ContactCardDelegate({.expandable = true, .showSync = true, .showNumber = true},
                                        _photos.get(), _list);
    _list->setItemDelegate(_delegate);
    _list->setModel(&_state->proxy());
    // With the focus in the list, keys go to the list first; the filter lets the page take its own
    // before the list uses them, for instance to search by typing.
    _list->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* pullIndicator = PullToRefresh::makeIndicator(this, QStringLiteral("contactsPull"));
    layout->addWidget(pullIndicator);
    layout->addWidget(_list);
    // A drag past the top refreshes, as on Recent and Voice Messaging; a wheel only scrolls.
    auto* pull = new PullToRefresh(*_list, pullIndicator);
    connect(pull, &PullToRefresh::refreshRequested, _state, &ContactsViewState::refreshContactList);

    connect(_delegate, &ContactCardDelegate::headerPressed, this, &ContactsView::_toggle);
    connect(_delegate, &ContactCardDelegate::syncPressed, this, &ContactsView::_syncPressed);
    connect(_delegate, &ContactCardDelegate::callPressed, this,
            [this](const QModelIndex&, const QString& number, const QString& name) {
                _state->call(number, name);
            });
    connect(_state, &ContactsViewState::message, this,
            [this](const QString& text) { CustomSnackBar::show(this, text); });
    // The path is dropped and the whole viewport repaints, so each visible row can pick up its
    // picture as it is painted.
    connect(_photos.get(), &ContactPhotoCache::photoLoaded, _list->viewport(), qOverload<>(&QWidget::update));

    _note = new EmptyListNote(*_list, QStringLiteral("contactsEmpty"));
    // The note's text depends on the refresh, the search text and the list, so it is worked out
    // again when these report a change, and once below for the start. With _note as the receiver,
    // the connections end when it is destroyed.
    const auto note = [this] { _note->setNote(_state->emptyNote()); };
    connect(_state, &ContactsViewState::refreshingChanged, _note, note);
    connect(&search, &ContactsViewController::searchTextChanged, _note, note);
    connect(&_state->proxy(), &QAbstractItemModel::layoutChanged, _note, note);
    note();
}

// Defined here because the unique_ptr needs the full type of ContactPhotoCache, which the header
// only declares.
ContactsView::~ContactsView() = default;

// Gives -1 for an invalid index, which includes a persistent index whose row has left the proxy;
// callers must check for it.
int ContactsView::_sourceRow(const QModelIndex& index) const {
    return index.isValid() ? _state->proxy().mapToSource(index).row() : -1;
}

void ContactsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_shownOnce) return;
    // Set before the refresh, so showing the page again later doesn't load the list again.
    _shownOnce = true;
    _state->refreshContactList();
}

// Serves F5 while the page itself has the focus; in the list, eventFilter has already handled it.
void ContactsView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        _state->refreshContactList();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ContactsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QModelIndex current = _list->currentIndex();
        if (key->key() == Qt::Key_F5) {
            _state->refreshContactList();
            return true;
        }
        // Returning true keeps the key from the list, which would otherwise act on it too.
        if (current.isValid() &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space)) {
            _toggle(current);
            return true;
        }
        // On an open card, 1 to 9 call its numbers in their order.
        if (current.isValid() && key->key() >= Qt::Key_1 && key->key() <= Qt::Key_9 &&
            _state->model().isExpanded(_sourceRow(current))) {
            const EntrepriseContact& c = _state->model().contactAt(_sourceRow(current));
            const QStringList numbers = cardNumbers(c);
            // Key 3 gives n = 2, the third number. On an open card with two numbers it calls
            // nothing but is still consumed; on a closed card digits pass through to the list.
            const int n = key->key() - Qt::Key_1;
            if (n < numbers.size()) _state->call(numbers[n], c.displayName.value_or(QString()));
            return true;
        }
        if (current.isValid() && key->key() == Qt::Key_S) {
            _syncPressed(current);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Flips one card between open and closed. The target is read from the model, so pressing a card
// that is still opening closes it.
void ContactsView::_toggle(const QModelIndex& index) {
    const int row = _sourceRow(index);
    if (row < 0) return;
    ContactsListModel& model = _state->model();
    // One card moves at a time: one still moving settles where it was going.
    if (_animated.isValid() && _animated != index && _expansion.isRunning()) {
        const int previous = _sourceRow(_animated);
        // The animation's steps only reach the card in _animated, so without this the previous
        // card would stay partly open. An exact 1 or 0 also makes the model drop its value for a
        // card in motion. The row is -1 if that card has been filtered out, and the model ignores
        // it.
        model.setExpansion(previous, _expansion.target(), _expansion.target() ? 1 : 0);
    }
    // For another card the shared animation must start from that card's own state. The same card
    // pressed again isn't reset, so it turns round from where it stands.
    if (_animated != index) _expansion.reset(model.isExpanded(row));
    // Must come before run(), whose callback reads it to find the card to move.
    _animated = index;
    const bool open = !model.isExpanded(row);
    _expansion.run(this, open, [this] {
        // The row is looked up at every step, because the filter can move or remove it while the
        // card is in motion.
        const int r = _sourceRow(_animated);
        if (r >= 0) _state->model().setExpansion(r, _expansion.target(), _expansion.value());
    });
    // Stores the new target at once, so isExpanded() is right before the next step of the
    // animation.
    model.setExpansion(row, open, _expansion.value());
}

// Mouse and the S key both come here. The entry's state picks the action, and a synced entry has
// none.
void ContactsView::_syncPressed(const QModelIndex& index) {
    const int row = _sourceRow(index);
    if (row < 0) return;
    switch (syncStateOf(_state->model().contactAt(row))) {
    case ContactSyncState::notSynced:
        _state->addContact(row);
        break;
    case ContactSyncState::numbersChanged:
        _state->updateContact(row);
        break;
    case ContactSyncState::synced:
        break;
    }
}

} // namespace calvoro
