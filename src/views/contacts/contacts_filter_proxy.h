#pragma once

#include <QSortFilterProxyModel>
#include <QString>

#include <vector>

namespace calvoro {

class ContactsListModel;

// The directory as the search text filters it, in the list's order: an entry stays
// when one of its names (lower-cased) or its formatted phones or mobiles contains the
// lower-cased text; the empty text keeps all.
class ContactsFilterProxy final : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ContactsFilterProxy(ContactsListModel& source, QObject* parent = nullptr);
    ~ContactsFilterProxy() override;

    const QString& filterText() const { return _text; }
    void setFilterText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void _sourceReset();

    ContactsListModel& _source;
    QString _text;
    // Typing narrows the search: while the new text holds the last one, only the rows
    // the last text kept can stay, so the others are passed over without a search.
    mutable std::vector<char> _kept;
    mutable std::vector<char> _keeping;
    bool _narrowing = false;
};

} // namespace calvoro
