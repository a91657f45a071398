#pragma once

#include "views/contacts/expansion_animation.h"

#include <QPersistentModelIndex>
#include <QWidget>

#include <memory>

class QListView;

namespace calvoro {

class ContactCardDelegate;
class ContactPhotoCache;
class ContactsManager;
class ContactsViewController;
class ContactsViewState;
class EmptyListNote;
class L10n;

// The Contacts page: the directory as a list of cards over ContactsViewState, which
// it refreshes once first shown, on F5 and on a pull past the top of the list.
class ContactsView final : public QWidget {
    Q_OBJECT
public:
    ContactsView(ContactsManager& contacts, ContactsViewController& search, const L10n& texts,
                 QWidget* parent = nullptr);
    ~ContactsView() override;

    ContactsViewState& state() const { return *_state; }
    QListView* list() const { return _list; }
    ContactCardDelegate* delegate() const { return _delegate; }
    // The note the page shows while no entry is listed.
    EmptyListNote* emptyNote() const { return _note; }
    ContactPhotoCache& photos() const { return *_photos; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _toggle(const QModelIndex& index);
    void _syncPressed(const QModelIndex& index);
    int _sourceRow(const QModelIndex& index) const;

    ContactsViewState* _state = nullptr;
    std::unique_ptr<ContactPhotoCache> _photos;
    QListView* _list = nullptr;
    ContactCardDelegate* _delegate = nullptr;
    EmptyListNote* _note = nullptr;
    bool _shownOnce = false;
    // The card opening or closing, and its animation.
    QPersistentModelIndex _animated;
    ExpansionAnimation _expansion;
};

} // namespace calvoro
