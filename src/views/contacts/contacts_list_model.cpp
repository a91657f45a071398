/*
 * Keeps the directory entries for list views, along with what the filter and the cards need beside
 * each entry. Search texts are stored by row, so they are rebuilt together with the entries;
 * expansion is stored by contactKey, so a reset leaves it alone. setContacts announces a reset,
 * while setContact and setExpansion announce a change of one row. Views then read the result
 * through data(), and the filter proxy reads searchText() directly.
 */
#include "views/contacts/contacts_list_model.h"

#include "app/managers/contacts/contacts_manager.h"
#include "views/contacts/contact_card_painter.h"
#include "views/contacts/contacts_suggestion_view.h"

namespace calvoro {
namespace {

// Absent or empty names add nothing, not even a line break, so an entry without names or numbers
// gives an empty string. With names "Ann" and "Bob" the result starts "ann\nbob\n": "nb" finds
// nothing there, though it would if the names were simply joined.
QString searchTextsOf(const EntrepriseContact& c) {
    QString texts;
    for (const std::optional<QString>* field : {&c.displayName, &c.name, &c.email, &c.firstname})
        if (*field && !(*field)->isEmpty()) texts += (*field)->toLower() + QLatin1Char('\n');
    for (const QStringList* numbers : {&c.phones, &c.mobiles})
        for (const QString& number : *numbers)
            texts += ContactsManager::formatNumber(number) + QLatin1Char('\n');
    return texts;
}

} // namespace

ContactsListModel::ContactsListModel(QObject* parent) : QAbstractListModel(parent) {}

void ContactsListModel::setContacts(QList<EntrepriseContact> contacts) {
    beginResetModel();
    _contacts = std::move(contacts);
    _searchTexts.clear();
    // The texts are rebuilt before endResetModel, because views and the proxy may ask for rows as
    // soon as the reset ends and searchText() uses the same row number as the entries.
    _searchTexts.reserve(std::size_t(_contacts.size()));
    for (const EntrepriseContact& c : std::as_const(_contacts))
        _searchTexts.push_back(searchTextsOf(c));
    endResetModel();
}

void ContactsListModel::setContact(int row, EntrepriseContact contact) {
    if (row < 0 || row >= _contacts.size()) return;
    // The text is worked out first, since the next line moves the contact away. A row out of range
    // changes nothing and emits nothing.
    _searchTexts[std::size_t(row)] = searchTextsOf(contact);
    _contacts[row] = std::move(contact);
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
}

bool ContactsListModel::isExpanded(int row) const {
    return row >= 0 && row < _contacts.size() && _expanded.contains(contactKey(_contacts.at(row)));
}

// A card in motion has its own value in _expansion, which wins; any other card is fully open or
// fully closed by its target.
qreal ContactsListModel::expansion(int row) const {
    if (row < 0 || row >= _contacts.size()) return 0;
    const QString key = contactKey(_contacts.at(row));
    const auto running = _expansion.constFind(key);
    if (running != _expansion.constEnd()) return *running;
    return _expanded.contains(key) ? 1 : 0;
}

void ContactsListModel::setExpansion(int row, bool expanded, qreal expansion) {
    if (row < 0 || row >= _contacts.size()) return;
    const QString key = contactKey(_contacts.at(row));
    if (expanded)
        _expanded.insert(key);
    else
        _expanded.remove(key);
    // Only cards between the two ends stay in _expansion: (true, 0.4) is stored, (true, 1) removes
    // the entry and leaves the target to answer. The exact comparison holds when callers pass a
    // plain 1 or 0 for a settled card.
    if (expansion == (expanded ? 1.0 : 0.0))
        _expansion.remove(key);
    else
        _expansion.insert(key, expansion);
    // The size role is named although data() has no value for it, because a card's height depends
    // on its expansion.
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, {ExpandedRole, ExpansionRole, Qt::SizeHintRole});
}

int ContactsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_contacts.size());
}

QVariant ContactsListModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indexes, those of another model and rows past the end, so the at() below
    // stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const EntrepriseContact& c = _contacts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DisplayNameRole:
        return c.displayName.value_or(QString());
    case Qt::AccessibleTextRole:
        return ContactCardPainter::accessibleText(c, {.showNumber = c.matchedLabel.has_value()});
    case ContactRole:
        return QVariant::fromValue(c);
    case LabelRole:
        return ContactsManager::formatNumber(c.matchedLabel.value_or(QString()));
    case SyncStateRole:
        return int(syncStateOf(c));
    case PhotoPathRole:
        return contactPhotoPath(c);
    case ExpandedRole:
        return isExpanded(index.row());
    case ExpansionRole:
        return expansion(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> ContactsListModel::roleNames() const {
    // Starts from the base names so that the standard roles keep theirs.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ContactRole, "contact");
    names.insert(DisplayNameRole, "displayName");
    names.insert(LabelRole, "label");
    names.insert(SyncStateRole, "syncState");
    names.insert(PhotoPathRole, "photoPath");
    names.insert(ExpandedRole, "expanded");
    names.insert(ExpansionRole, "expansion");
    return names;
}

} // namespace calvoro
