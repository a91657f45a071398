#include "views/contacts/contacts_filter_proxy.h"

#include "views/contacts/contacts_list_model.h"

#include <algorithm>

namespace calvoro {

ContactsFilterProxy::ContactsFilterProxy(ContactsListModel& source, QObject* parent)
    : QSortFilterProxyModel(parent), _source(source) {
    setSourceModel(&source);
    // A changed row (a card that syncs or opens) stays where it is until the text changes.
    setDynamicSortFilter(false);
}

void ContactsFilterProxy::setFilterText(const QString& text) {
    const QString lowered = text.toLower();
    if (lowered == _text) return;
    _text = lowered;
    invalidateFilter();
}

bool ContactsFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (_text.isEmpty() || sourceParent.isValid()) return true;
    const QStringList& texts = _source.searchTexts(sourceRow);
    return std::any_of(texts.begin(), texts.end(), [this](const QString& t) { return t.contains(_text); });
}

} // namespace calvoro
