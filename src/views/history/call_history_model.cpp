/*
 * Presents the state's shown calls as list rows that are described in advance. _records, _entries
 * and _dates run in parallel, one element per row, and data takes the rows from these copies
 * rather than from the state, so they stay consistent until a change has been announced to the
 * views. A changed list goes through _sync, which inserts rows or resets; a changed own number
 * resets.
 */
#include "views/history/call_history_model.h"

#include "views/history/call_history_view_state.h"
#include "views/kit/kit_theme.h"

#include <QColor>

namespace calvoro {

CallHistoryModel::CallHistoryModel(CallHistoryViewState& state, QLocale locale, QString todayText,
                                   std::function<QDate()> today, QObject* parent)
    : QAbstractListModel(parent), _state(state), _locale(std::move(locale)), _todayText(std::move(todayText)),
      _today(today ? std::move(today) : [] { return QDate::currentDate(); }) {
    _describeAll();
    connect(&_state, &CallHistoryViewState::shownListChanged, this, &CallHistoryModel::_sync);
    // The own number decides each record's direction, so the name, icon and colour of any row may
    // change.
    connect(&_state, &CallHistoryViewState::ownNumberChanged, this, [this] {
        beginResetModel();
        _describeAll();
        endResetModel();
    });
}

// Replaces the rows, so once views are attached it must run between beginResetModel and
// endResetModel.
void CallHistoryModel::_describeAll() {
    _entries.clear();
    _dates.clear();
    const auto& shown = _state.shownList();
    _records = shown;
    _entries.reserve(shown.size());
    _dates.reserve(shown.size());
    for (const CallHistory& record : shown) {
        _entries.push_back(describeCallHistory(record, _state.ownNumber(), applicationTheme()));
        _dates.push_back(localStart(record).date());
    }
}

void CallHistoryModel::_sync() {
    const auto& shown = _state.shownList();
    const int old = int(_entries.size());
    // A page appended to the same records keeps the rows (and the scroll position).
    bool appended = shown.size() > old;
    // Stops at the first difference. With 20 old records and 30 shown, equal in the first 20, rows
    // 20 to 29 are inserted; a list of the same length or shorter is reset even if nothing
    // differs.
    for (int i = 0; appended && i < old; ++i)
        appended = shown[i] == _records[i];
    if (!appended) {
        beginResetModel();
        _describeAll();
        endResetModel();
        return;
    }
    // Announced before _entries grows, because rowCount reads its size. As the new list is longer,
    // the last row is never below the first.
    beginInsertRows({}, old, int(shown.size()) - 1);
    _records = shown;
    for (int i = old; i < shown.size(); ++i) {
        _entries.push_back(describeCallHistory(shown[i], _state.ownNumber(), applicationTheme()));
        _dates.push_back(localStart(shown[i]).date());
    }
    endInsertRows();
}

int CallHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant CallHistoryModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const int row = index.row();
    const CallHistoryEntry& entry = _entries[size_t(row)];
    switch (role) {
    case HeaderRole:
        // Row 0 has a header, later rows only where the local day changes. The current day is
        // asked for on each read, not stored with the row.
        if (row > 0 && _dates[size_t(row) - 1] == _dates[size_t(row)]) return QString();
        return callHistoryHeader(_dates[size_t(row)], _today(), _locale, _todayText);
    case Qt::DisplayRole:
    case TitleRole:
        return entry.title;
    case SubtitleRole:
        return entry.subtitle;
    case TimeRole:
        return entry.time;
    case IconRole:
        return int(entry.icon);
    case IconColorRole:
        return QColor::fromRgba(entry.iconColor);
    case CanCallRole:
        return entry.callNumber.has_value();
    case Qt::AccessibleTextRole: {
        // Gives one text for the whole row, such as "Anna, 204, 14:05".
        QStringList parts{entry.title};
        if (!entry.subtitle.isEmpty()) parts << entry.subtitle;
        parts << entry.time;
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> CallHistoryModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert(HeaderRole, "header");
    names.insert(TitleRole, "title");
    names.insert(SubtitleRole, "subtitle");
    names.insert(TimeRole, "time");
    names.insert(IconRole, "icon");
    names.insert(IconColorRole, "iconColor");
    names.insert(CanCallRole, "canCall");
    return names;
}

} // namespace calvoro
