#pragma once

#include "app/models/contacts/entreprise_contact.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace calvoro {

class ContactsManager;
class ContactsViewController;
class L10n;
class PhoneTabController;
class ViewsManager;

// The search bar's logic: the query typed in it, the rows it finds (for the dial
// page's drop-down), when the bar, its clear and refresh buttons and the drop-down
// show, and what a row's press, add and update do. Home owns the search text; the
// phone tab owns the dial number; this only points at them.
class PhoneAppBarState final : public QObject {
    Q_OBJECT
public:
    PhoneAppBarState(ViewsManager& views, ContactsViewController& search, PhoneTabController& phoneTab,
                     ContactsManager& contacts, const L10n& texts, QObject* parent = nullptr);

    const L10n& texts() const { return _texts; }
    // Shown on every page but Account, and not without a selection.
    bool isShown() const;
    // On Recent and Voice Messaging.
    bool showsRefresh() const;
    // While home's search text is not empty.
    bool showsClear() const;
    // The Phone entry's Keyboard is selected: the drop-down opens there only.
    bool onKeyboard() const;

    const QString& query() const { return _query; }
    const QList<EntrepriseContact>& suggestions() const { return _suggestions; }
    bool isDropDownOpen() const { return _dropDownOpen; }

    // What the directory is searched for: a query holding a letter as a name (lower
    // case, blanks kept), else formatted as a number; the dial number when it is empty.
    QString searchKey() const;
    void searchContactResult();

    // The user typed `text` in the bar.
    void onQueryEdited(const QString& text);
    // A press in the field: the drop-down opens on Keyboard.
    void onFieldPressed();
    void onClear();
    void onRefresh();
    void closeDropDown();
    // A press outside the field and the drop-down: the drop-down closes, choosing
    // nothing, and the field gives up the focus.
    void onPressOutside();
    // The drop-down's row `index`.
    void onRowTap(int index);
    void onRowSync(int index);

Q_SIGNALS:
    void changed();
    void message(const QString& text);
    // The search field gives up the focus (the search closed, a press elsewhere).
    void focusAway();

private:
    void _openDropDown();
    QString _closingText() const;

    ViewsManager& _views;
    ContactsViewController& _search;
    QPointer<PhoneTabController> _phoneTab;
    ContactsManager& _contacts;
    const L10n& _texts;
    QString _query;
    QList<EntrepriseContact> _suggestions;
    bool _dropDownOpen = false;
};

} // namespace calvoro
