#pragma once

#include "views/history/call_history_view_state.h"

#include <QDate>
#include <QLocale>
#include <QPoint>
#include <QWidget>

#include <functional>

class QListView;
class QLabel;

namespace calvoro {

class CallHistoryDelegate;
class EmptyListNote;
class L10n;
class CallHistoryModel;

// The Recent page: the state's records in a list view (one model, one delegate, no
// widget per record). A press on a row's phone button, a swipe of its card towards
// the end edge, or Enter calls the other party back; a drag past the top or F5
// reloads from the first page; scrolling near the end loads the next page.
class CallHistoryPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSwipeThreshold = 96;

    // `today` fixes the local date of the "Today" header (tests); `locale` gives the
    // texts and the weekday and month names, so that dates read in the texts' language
    // whatever the system's locale.
    CallHistoryPage(CallHistoryServices services, const QLocale& locale, QWidget* parent = nullptr,
                    std::function<QDate()> today = {});

    CallHistoryViewState& state() const { return *_state; }
    QListView& list() const { return *_list; }
    CallHistoryModel& model() const { return *_model; }
    // The note shown while no record is listed (loading among them).
    EmptyListNote& emptyNote() const { return *_note; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _refresh();
    // `layoutFirst`: lay the rows out before reading the scroll range.
    void _fillWindow(bool layoutFirst);
    void _callRow(int row);
    void _endGesture();

    CallHistoryViewState* _state = nullptr;
    CallHistoryModel* _model = nullptr;
    CallHistoryDelegate* _delegate = nullptr;
    QListView* _list = nullptr;
    QLabel* _pull = nullptr;
    EmptyListNote* _note = nullptr;
    const L10n* _texts = nullptr;
    enum class Gesture { None, Pending, Swipe } _gesture = Gesture::None;
    QPoint _pressAt;
    int _pressRow = -1;
};

} // namespace calvoro
