#pragma once

#include "app/models/contacts/entreprise_contact.h"
#include "views/contacts/contact_card_painter.h"

#include <QFrame>
#include <QList>
#include <QString>

class QLabel;
class QListView;

namespace calvoro {

class ContactCardDelegate;
class ContactPhotoCache;
class ContactsListModel;

// The contact suggestions for what a number field holds: the directory's cards in a
// list (a model and a delegate, however many rows match) and, when nothing matches, a
// line that says so. The search bar and the call settings float it under their field,
// as a child of the window; the transfer dialog lays it out beside its field. A press on
// a card's header chooses its row.
class ContactSuggestionPopup final : public QFrame {
    Q_OBJECT
public:
    enum class Look {
        page,     // the page's colour behind the rows
        floating, // a panel lifted over the page: rounded, with a shadow
        bare,     // nothing of its own: whatever lies behind shows
    };

    struct Options {
        ContactCardOptions card;
        // Null: the cards show the user icon instead of photos.
        ContactPhotoCache* photos = nullptr;
        Look look = Look::page;
        // A floating panel's corners, and the space they keep above and below the rows.
        int radius = 0;
        // Every card is as high as the first (none expands).
        bool uniformRows = false;
        // Shown when no row matches; empty: nothing is shown then, and there is no line.
        QString emptyText;
        QString name;
        QString listName;
        QString emptyName;
        QString listAccessibleName;
    };

    ContactSuggestionPopup(Options options, QWidget* parent);

    // The rows shown: the list while there is one, else the empty line.
    void setContacts(const QList<EntrepriseContact>& contacts);

    QListView* list() const { return _list; }
    // Null without an empty text.
    QLabel* emptyLabel() const { return _empty; }
    ContactsListModel& model() const { return *_model; }
    ContactCardDelegate& delegate() const { return *_delegate; }
    int rowCount() const;

    // The height that shows every row (or the empty line) with the panel's insets,
    // up to `maxHeight`; 0 when nothing is shown.
    int contentHeight(int maxHeight) const;

    // The keyboard's way through the rows while the field keeps the focus: the current
    // row (-1: none), a step up or down that stays within them, and a key the field
    // passes on (Up and Down move, Enter chooses the current row); false: not taken.
    int currentRow() const;
    void moveCurrent(int step);
    bool handleKey(int key);

Q_SIGNALS:
    void rowChosen(int row);
    void syncPressed(int row);

private:
    Options _options;
    ContactsListModel* _model = nullptr;
    QListView* _list = nullptr;
    ContactCardDelegate* _delegate = nullptr;
    QLabel* _empty = nullptr;
};

} // namespace calvoro
