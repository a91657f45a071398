#pragma once

#include <QSortFilterProxyModel>
#include <QString>

namespace calvoro {

class ContactsListModel;

// The directory as the search text filters it, in the list's order: an entry stays
// when one of its names (lower-cased) or its formatted phones or mobiles contains the
// lower-cased text; the empty text keeps all.
class ContactsFilterProxy final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ContactsFilterProxy(ContactsListModel& source, QObject* parent = nullptr);

    const QString& filterText() const { return _text; }
    void setFilterText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    ContactsListModel& _source;
    QString _text;
};

} // namespace calvoro
