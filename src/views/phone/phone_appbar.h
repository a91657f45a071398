#pragma once

#include "views/kit/contact_suggestion_popup.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QToolButton;

namespace calvoro {

class ContactPhotoCache;
class ContactsListModel;
class PhoneAppBarState;

// The search bar above home's pages, 64 px high, over PhoneAppBarState: the field with
// its magnifying glass and hint, the clear and refresh buttons, and on the dial page
// a drop-down of matching entries, a child of the window under the bar, at most 300 px
// high.
class PhoneAppbar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;
    static constexpr int kDropDownMaxHeight = 300;

    // The bar takes `state`.
    explicit PhoneAppbar(std::unique_ptr<PhoneAppBarState> state, QWidget* parent = nullptr);
    ~PhoneAppbar() override;

    PhoneAppBarState& state() const { return *_state; }
    QLineEdit* field() const { return _field; }
    QToolButton* clearButton() const { return _clear; }
    QToolButton* refreshButton() const { return _refresh; }
    ContactSuggestionPopup* dropDown() const { return _dropDown; }
    QListView* dropDownList() const { return _list; }
    QLabel* emptyLabel() const { return _empty; }
    ContactsListModel& rows() const { return *_rows; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refreshView();
    void _placeDropDown();

    std::unique_ptr<PhoneAppBarState> _state;
    std::unique_ptr<ContactPhotoCache> _photos;
    QLineEdit* _field = nullptr;
    QToolButton* _clear = nullptr;
    QToolButton* _refresh = nullptr;
    QPointer<ContactSuggestionPopup> _dropDown;
    QListView* _list = nullptr;
    QLabel* _empty = nullptr;
    ContactsListModel* _rows = nullptr;
    bool _refreshing = false;
};

} // namespace calvoro
