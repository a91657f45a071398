#include "views/contacts/contacts_filter_proxy.h"

#include "views/contacts/contacts_list_model.h"

namespace calvoro {

ContactsFilterProxy::ContactsFilterProxy(ContactsListModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), _source(source) {
    setSourceModel(&source);
    // Another list, or another entry in a row: the last text's rows say nothing of it.
    connect(&source, &QAbstractItemModel::modelAboutToBeReset, this, &ContactsFilterProxy::_sourceReset);
    connect(&source, &QAbstractItemModel::dataChanged, this, &ContactsFilterProxy::_sourceReset);
    // A changed row (a card that syncs or opens) stays where it is until the text changes.
    setDynamicSortFilter(false);
}

ContactsFilterProxy::~ContactsFilterProxy() = default;

void ContactsFilterProxy::setFilterText(const QString& text) {
    const QString lowered = text.toLower();
    if (lowered == _text) return;
    const std::size_t rows = std::size_t(_source.rowCount());
    _narrowing = !_text.isEmpty() && lowered.contains(_text) && _kept.size() == rows;
    _text = lowered;
    _keeping.assign(rows, 0);
    // A new text can drop thousands of scattered rows: removing each run of them in
    // turn cost 38 ms a keystroke over 30,000 entries, building the rows again 5 ms.
    // The count runs the filter now, so that this text's kept rows are the ones swapped.
    invalidate();
    rowCount();
    _kept.swap(_keeping);
}

void ContactsFilterProxy::_sourceReset() {
    _narrowing = false;
    _kept.clear();
}

bool ContactsFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceParent.isValid()) return true;
    if (_text.isEmpty()) return true;
    const std::size_t row = std::size_t(sourceRow);
    if (_narrowing && row < _kept.size() && !_kept[row]) return false;
    // The line breaks keep a match inside one text; a search text never holds one.
    const bool keep = !_text.contains(QLatin1Char('\n')) && _source.searchText(sourceRow).contains(_text);
    if (row < _keeping.size()) _keeping[row] = keep;
    return keep;
}

} // namespace calvoro
