/*
 * Builds the call list and turns mouse, keyboard and scrolling into requests to the state. The
 * state's signals come back through the model to the rows, and through _refresh to the note and
 * _fillWindow. Mouse input passes eventFilter on the viewport, which follows one gesture from
 * press to release: Pending until its direction is clear, then Swipe or dropped. The phone button,
 * the swipe and Enter all meet in _callRow.
 */
#include "views/history/call_history_page.h"

#include "app/i18n/l10n.h"
#include "views/history/call_history_delegate.h"
#include "views/history/call_history_model.h"
#include "views/kit/empty_list_note.h"
#include "views/kit/pull_to_refresh.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace calvoro {

CallHistoryPage::CallHistoryPage(CallHistoryServices services, const QLocale& locale, QWidget* parent,
                                 std::function<QDate()> today)
    : QWidget(parent) {
    setObjectName(QStringLiteral("callHistoryPage"));
    const L10n& texts = lookupL10n(locale);
    _texts = &texts;
    _state = new CallHistoryViewState(std::move(services), this);
    _model = new CallHistoryModel(*_state, locale, texts.today(), std::move(today), this);
    _delegate = new CallHistoryDelegate(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _pull = PullToRefresh::makeIndicator(this, QStringLiteral("callHistoryPull"));
    layout->addWidget(_pull);
    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("callHistoryList"));
    _list->setAccessibleName(texts.recent());
    _list->setModel(_model);
    _list->setItemDelegate(_delegate);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    // Rows with a day header are taller than the others, so one size cannot serve them all.
    _list->setUniformItemSizes(false);
    _list->setMouseTracking(true);
    layout->addWidget(_list);
    auto* pull = new PullToRefresh(*_list, _pull);
    connect(pull, &PullToRefresh::refreshRequested, _state,
            [this] { _state->refreshOrGetNextCallHistory(true); });
    // Installed after the pull: sees the press first and keeps the horizontal swipes.
    _list->viewport()->installEventFilter(this);
    _list->installEventFilter(this);

    // Passes the distance left to the bottom, which is 0 at the very end.
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { _state->onScrolled(_list->verticalScrollBar()->maximum() - value); });
    _note = new EmptyListNote(*_list, QStringLiteral("callHistoryEmpty"));
    connect(_state, &CallHistoryViewState::loadingChanged, this, &CallHistoryPage::_refresh);
    connect(_state, &CallHistoryViewState::shownListChanged, this, &CallHistoryPage::_refresh);
    // The range is that of the list's last layout: no new layout from here.
    connect(_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { _fillWindow(false); });
    // Started after the connections are made, so that signals sent from here on reach the model
    // and the page.
    _state->start();
    _refresh();
}

void CallHistoryPage::_refresh() {
    // A load shows only on an empty list: the rows stay as they are while a page comes.
    QString note = _texts->noCalls();
    // The order is the priority: with a search text the note says no results even while a page is
    // loading.
    if (!_state->searchText().isEmpty())
        note = _texts->noResults();
    else if (_state->isLoading())
        note = _texts->loading();
    else if (_state->lastLoadFailed())
        note = _texts->theListCouldNotBeLoaded();
    _note->setNote(note);
    _fillWindow(true);
}

void CallHistoryPage::_fillWindow(bool layoutFirst) {
    // A first page that fits the window leaves nothing to scroll, so no scroll would
    // ever ask for the next one: ask for it while the list does not fill the window.
    if (!isVisible() || _state->isLoading() || !_state->mayHaveMore()) return;
    // After a model change the scroll range may still be that of the old rows, so they are laid
    // out before it is read.
    if (layoutFirst) _list->doItemsLayout();
    // A maximum of 0 means that all rows fit. The page that arrives leads back here through
    // _refresh, so loading can go on until the list scrolls or the state has no more.
    if (_list->verticalScrollBar()->maximum() == 0) _state->refreshOrGetNextCallHistory(false);
}

void CallHistoryPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // _fillWindow does nothing while the page is hidden, so its check is made up for here.
    _fillWindow(true);
}

void CallHistoryPage::_callRow(int row) {
    // No row under the mouse, or no current row, arrives as -1 and is ignored.
    if (row < 0 || row >= _state->shownList().size()) return;
    _state->callUser(_state->shownList()[row]);
}

void CallHistoryPage::_endGesture() {
    _gesture = Gesture::None;
    _pressRow = -1;
    _delegate->setSwipe(-1, 0);
    _list->viewport()->update();
}

bool CallHistoryPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Taken before the list acts on them itself, so these keys do the same whether the list or
        // the page has the focus.
        if (key->key() == Qt::Key_F5 || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            keyPressEvent(key);
            return true;
        }
        return false;
    }
    if (watched != _list->viewport()) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        _pressAt = mouse->position().toPoint();
        // This is -1 when no row is under the mouse, and such a press cannot become a swipe.
        _pressRow = _list->indexAt(_pressAt).row();
        _gesture = Gesture::Pending;
        return false;
    }
    case QEvent::MouseMove: {
        if (_gesture == Gesture::None) return false;
        const QPoint delta = static_cast<QMouseEvent*>(event)->position().toPoint() - _pressAt;
        if (_gesture == Gesture::Pending) {
            // Only towards the end edge: the start edge is the left one here.
            const bool forward = layoutDirection() == Qt::LeftToRight ? delta.x() > 0 : delta.x() < 0;
            // A drag of 20 forward and 5 down starts a swipe; 5 across and 20 down drops the
            // gesture. One of 40 towards the start edge stays Pending and moves nothing.
            if (std::abs(delta.x()) > 12 && std::abs(delta.x()) > std::abs(delta.y()) && forward &&
                _pressRow >= 0)
                _gesture = Gesture::Swipe;
            else if (std::abs(delta.y()) > 12)
                _gesture = Gesture::None; // a scroll or a pull: not ours
        }
        // Checked after the step above, so the move that starts the swipe is already drawn.
        // Returning true keeps it from the list.
        if (_gesture == Gesture::Swipe) {
            _delegate->setSwipe(_pressRow, std::abs(delta.x()));
            _list->viewport()->update();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        if (_gesture == Gesture::None) return false;
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QPoint delta = at - _pressAt;
        // Copied first, because _endGesture clears both.
        const Gesture gesture = _gesture;
        const int row = _pressRow;
        _endGesture();
        if (gesture == Gesture::Swipe) {
            // The distance at release counts, not the furthest reached: 95 calls nobody, 96 does,
            // and dragging back to the start cancels.
            if (std::abs(delta.x()) >= kSwipeThreshold) _callRow(row);
            return true;
        }
        // Still Pending, so this is a click: it must end on the row where it began, inside the
        // phone button, and the row must have a number.
        const QModelIndex index = _list->indexAt(at);
        if (index.isValid() && index.row() == row && index.data(CallHistoryModel::CanCallRole).toBool() &&
            _delegate->phoneRect(_list->visualRect(index), index).contains(at))
            _callRow(row);
        return false;
    }
    default:
        return false;
    }
}

void CallHistoryPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5) {
        _state->refreshOrGetNextCallHistory(true);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _callRow(_list->currentIndex().row());
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace calvoro
