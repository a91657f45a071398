/*
 * Connects a list view to the voicemail state and turns mouse and key input into actions on
 * messages. The state holds the messages and their players, the model presents them to the view,
 * and the delegate supplies the card geometry that the hit tests here use. Input arrives in
 * eventFilter as a row, and _messageAt turns that row into a message. Work that outlasts the
 * event, such as the menu and the deletion, carries the message's id, because rows can shift when
 * the list is refreshed.
 */
#include "views/voicemail/phone_voicemail_history.h"

#include "app/i18n/l10n.h"
#include "views/kit/dialog_card.h"
#include "views/kit/empty_list_note.h"
#include "views/kit/pull_to_refresh.h"
#include "views/voicemail/voicemail_delegate.h"
#include "views/voicemail/voicemail_model.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace calvoro {

PhoneVoicemailHistory::PhoneVoicemailHistory(VoicemailHistoryServices services, const QLocale& locale,
                                             QWidget* parent)
    : QWidget(parent), _texts(lookupL10n(locale)) {
    setObjectName(QStringLiteral("voicemailPage"));
    _state = new PhoneVoicemailHistoryState(std::move(services), this);
    _model = new VoicemailModel(*_state, _texts, this);
    _delegate = new VoicemailDelegate(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* pullIndicator = PullToRefresh::makeIndicator(this, QStringLiteral("voicemailPull"));
    layout->addWidget(pullIndicator);
    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("voicemailList"));
    _list->setAccessibleName(_texts.voiceMessaging());
    _list->setModel(_model);
    _list->setItemDelegate(_delegate);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    // The cards' heights follow the width their texts wrap to.
    _list->setResizeMode(QListView::Adjust);
    layout->addWidget(_list);
    auto* pull = new PullToRefresh(*_list, pullIndicator);
    connect(pull, &PullToRefresh::refreshRequested, _state,
            &PhoneVoicemailHistoryState::refreshVoicemailList);
    // Qt delivers mouse events to the viewport and key presses to the list itself, so the filter
    // has to sit on both.
    _list->viewport()->installEventFilter(this);
    _list->installEventFilter(this);
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, _state,
            &PhoneVoicemailHistoryState::setScrollOffset);
    _note = new EmptyListNote(*_list, QStringLiteral("voicemailEmpty"));
    connect(_state, &PhoneVoicemailHistoryState::refreshingChanged, this,
            &PhoneVoicemailHistory::_refreshNote);
    connect(_state, &PhoneVoicemailHistoryState::shownListChanged, this,
            &PhoneVoicemailHistory::_refreshNote);
    // Started after the connections and the note exist: start() emits its signals at once, and
    // _refreshNote writes to the note.
    _state->start();
    _refreshNote();
}

// The order decides which text wins. A search without hits says so even during a refresh, and a
// retry after a failure shows the loading text, not the old failure.
void PhoneVoicemailHistory::_refreshNote() {
    QString note = _texts.noVoiceMessages();
    if (!_state->searchText().isEmpty())
        note = _texts.noResults();
    else if (_state->isRefreshing())
        note = _texts.loading();
    else if (_state->lastRefreshFailed())
        note = _texts.theListCouldNotBeLoaded();
    _note->setNote(note);
}

// The pointer leads into the state's shown list and holds until that list changes, so copy what is
// needed later. An invalid index has row -1 and gives null.
const Voicemail* PhoneVoicemailHistory::_messageAt(int row) const {
    const auto& shown = _state->shownList();
    return row >= 0 && row < shown.size() ? &shown[row] : nullptr;
}

void PhoneVoicemailHistory::_togglePlay(int row) {
    const Voicemail* message = _messageAt(row);
    if (!message) return;
    // player() creates the player on first use and gives null when the message is no longer shown.
    VoicemailPlayerState* player = _state->player(message->msgid);
    if (!player) return;
    QCoro::Task<> handling = player->handleMedia(!player->isPlaying());
}

void PhoneVoicemailHistory::_seek(int row, qint64 seconds) {
    const Voicemail* message = _messageAt(row);
    if (!message) return;
    if (VoicemailPlayerState* player = _state->player(message->msgid)) {
        QCoro::Task<> seeking = player->seekTo(seconds);
    }
}

void PhoneVoicemailHistory::_openMenu(int row, const QPoint& at) {
    const Voicemail* message = _messageAt(row);
    if (!message) return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("voicemailMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Copied because the menu stays open after this function returns, and the list may change
    // before the entry is chosen.
    const QString msgid = message->msgid;
    QAction* remove = menu->addAction(_texts.deleteVocalMessage());
    remove->setData(voicemailOptionsText(VoicemailOptions::delete_));
    connect(remove, &QAction::triggered, this, [this, msgid] { handleDeleteVoicemail(msgid); });
    menu->popup(at);
}

void PhoneVoicemailHistory::handleDeleteVoicemail(const QString& msgid) {
    if (_confirmation.isOpen()) return;
    const auto& shown = _state->shownList();
    // Looked up again by id: the message may have left the list while the menu was open, and then
    // there is nothing to ask about.
    const auto at =
        std::find_if(shown.cbegin(), shown.cend(), [&](const Voicemail& m) { return m.msgid == msgid; });
    if (at == shown.cend()) return;
    QPointer<PhoneVoicemailHistory> self(this);
    DialogCardContent content;
    content.objectName = QStringLiteral("deleteVoicemailDialog");
    content.title = _texts.deleteVocalMessage();
    content.text = _texts.areYouSureYouWantToDeleteThisMessageOf(at->calleridname);
    content.buttons.push_back({_texts.cancel(), QStringLiteral("deleteVoicemailCancel"), [self] {
                                   if (self) self->_confirmation.close();
                               }});
    content.buttons.push_back({_texts.delete_(), QStringLiteral("deleteVoicemailConfirm"), [self, msgid] {
                                   // While the loading indicator is open a deletion is already
                                   // running, so a second press does nothing.
                                   if (!self || self->_loading.isOpen()) return;
                                   QCoro::Task<> deleting = _delete(self, msgid);
                               }});
    _confirmation = openDialog(*this, std::move(content));
}

// Static, with its arguments by value: they live in the coroutine's frame, so they stay valid if
// the page goes away during the wait or the dialog drops the lambda that started it. The caller
// has checked `self`, so it is tested again just after the wait.
QCoro::Task<> PhoneVoicemailHistory::_delete(QPointer<PhoneVoicemailHistory> self, QString msgid) {
    self->_loading = Overlay::openLoading(*self);
    auto deleting = self->_state->deleteMessage(msgid);
    co_await std::move(deleting);
    if (!self) co_return;
    self->_loading.close();
    self->_confirmation.close();
}

// True consumes the key, so the list view does not act on it as well. Space, Enter, Delete and
// Menu are consumed even when no row is current; Left and Right then go on to the view.
bool PhoneVoicemailHistory::_onKey(QKeyEvent* event) {
    const int row = _list->currentIndex().row();
    const Voicemail* message = _messageAt(row);
    switch (event->key()) {
    case Qt::Key_F5:
        _state->refreshVoicemailList();
        return true;
    case Qt::Key_Space:
        _togglePlay(row);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (message) _state->callBack(*message);
        return true;
    case Qt::Key_Delete:
        if (message) handleDeleteVoicemail(message->msgid);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (!message) return false;
        // findPlayer does not create a player, and without one the position counts as 0. At 12
        // seconds Left asks for 7 and Right for 17; on a message not played yet Right asks for 5,
        // and _seek creates the player.
        const VoicemailPlayerState* player = _state->findPlayer(message->msgid);
        const qint64 now = player ? player->progress() : 0;
        _seek(row, now + (event->key() == Qt::Key_Left ? -5 : 5));
        return true;
    }
    case Qt::Key_Menu:
        _openMenu(row, _list->viewport()->mapToGlobal(_list->visualRect(_list->currentIndex()).center()));
        return true;
    default:
        return false;
    }
}

// A press on a slider stores its row in _sliderRow, moves update the shown position, and the
// release seeks and clears the row. False leaves the event to the list view.
bool PhoneVoicemailHistory::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list && event->type() == QEvent::KeyPress) return _onKey(static_cast<QKeyEvent*>(event));
    if (watched != _list->viewport()) return false;
    const bool press = event->type() == QEvent::MouseButtonPress;
    const bool move = event->type() == QEvent::MouseMove;
    const bool release = event->type() == QEvent::MouseButtonRelease;
    if (!press && !move && !release) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint at = mouse->position().toPoint();
    // Handled before the hit tests, so a drag goes on when the pointer leaves the slider or the
    // card. The geometry is computed anew for each event from where the row is now.
    if ((move || release) && _sliderRow >= 0) {
        const QModelIndex index = _model->index(_sliderRow);
        const VoicemailCardGeometry g = _delegate->geometry(_list->visualRect(index), index);
        const qint64 value =
            _delegate->sliderValueAt(g.slider, at.x(), index.data(VoicemailModel::DurationRole).toLongLong());
        if (release) {
            const int row = _sliderRow;
            // The drag is ended in both places, here and in the model, before the seek, so the
            // card goes back to showing the player's own position.
            _sliderRow = -1;
            _model->setDrag(-1, 0);
            _seek(row, value);
        } else {
            // The knob and the time follow the pointer; the sound moves on release.
            _model->setDrag(_sliderRow, value);
        }
        return true;
    }
    if (!press || mouse->button() != Qt::LeftButton) return false;
    const QModelIndex index = _list->indexAt(at);
    if (!index.isValid()) return false;
    // Makes the card current wherever it was pressed, so the keys then act on it.
    _list->setCurrentIndex(index);
    const VoicemailCardGeometry g = _delegate->geometry(_list->visualRect(index), index);
    const int row = index.row();
    // The play and menu buttons accept presses up to 4 pixels outside their drawn edges, the
    // slider 6 above and below. Where such areas overlap, the first test in this order wins.
    if (g.play.adjusted(-4, -4, 4, 4).contains(at)) {
        _togglePlay(row);
    } else if (g.slider.adjusted(0, -6, 0, 6).contains(at)) {
        _sliderRow = row;
        _model->setDrag(row, _delegate->sliderValueAt(g.slider, at.x(),
                                                      index.data(VoicemailModel::DurationRole).toLongLong()));
    } else if (g.phone.contains(at)) {
        if (const Voicemail* message = _messageAt(row)) _state->callBack(*message);
    } else if (g.menu.adjusted(-4, -4, 4, 4).contains(at)) {
        _openMenu(row, _list->viewport()->mapToGlobal(g.menu.bottomLeft()));
    } else {
        return false;
    }
    return true;
}

} // namespace calvoro
