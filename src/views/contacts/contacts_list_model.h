#pragma once

#include "app/models/contacts/entreprise_contact.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace calvoro {

// A list of directory entries or search rows for a list view: one row per entry, the
// entry itself under ContactRole, and per entry the texts the search filter compares
// (worked out once per list, since the filter runs on every key). The expansion of a
// card is kept per entry (contactKey), so it follows the entry through filters and
// new lists.
class ContactsListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ContactRole = Qt::UserRole + 1, // EntrepriseContact
        DisplayNameRole,
        LabelRole,     // the formatted number label of a search row
        SyncStateRole, // ContactSyncState as int
        PhotoPathRole,
        ExpandedRole,  // bool: the card's target state
        ExpansionRole, // qreal: how far its number rows show (0 to 1)
    };

    explicit ContactsListModel(QObject* parent = nullptr);

    const QList<EntrepriseContact>& contacts() const { return _contacts; }
    // Replaces the list (a reset).
    void setContacts(QList<EntrepriseContact> contacts);
    // Replaces one row's entry in place.
    void setContact(int row, EntrepriseContact contact);
    const EntrepriseContact& contactAt(int row) const { return _contacts.at(row); }

    // The filter's texts of a row, laid end to end with a line break after each:
    // lower-cased displayName, name, email and firstname, then each phone and mobile
    // formatted. One search of it tells whether any of them holds a text.
    const QString& searchText(int row) const { return _searchTexts.at(std::size_t(row)); }

    bool isExpanded(int row) const;
    qreal expansion(int row) const;
    // Sets the card's target and how far it shows; `expansion` 1 or 0 once settled.
    void setExpansion(int row, bool expanded, qreal expansion);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<EntrepriseContact> _contacts;
    std::vector<QString> _searchTexts;
    QSet<QString> _expanded;          // by contactKey
    QHash<QString, qreal> _expansion; // cards between open and closed
};

} // namespace calvoro

Q_DECLARE_METATYPE(calvoro::EntrepriseContact)
