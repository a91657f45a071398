#pragma once

#include "views/history/call_history_entry.h"

#include <QAbstractListModel>
#include <QDate>
#include <QLocale>

#include <functional>
#include <vector>

namespace calvoro {

class CallHistoryViewState;

// The Recent page's rows over the state's shown list: a page appended adds rows, any
// other change resets them. Each row knows its header (none when the record shares
// its local day with the row above).
class CallHistoryModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        HeaderRole = Qt::UserRole + 1, // text; empty: no header
        TitleRole,                     // the name, or the number in its place
        SubtitleRole,                  // the number under the name
        TimeRole,                      // "HH:mm"
        IconRole,                      // int of SVGIcon
        IconColorRole,                 // QColor
        CanCallRole,                   // bool: a number to call back
    };

    // `today` gives the local date the "Today" header is for (tests fix it);
    // `locale` names weekdays and months.
    CallHistoryModel(CallHistoryViewState& state, QLocale locale, QString todayText,
                     std::function<QDate()> today = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void _sync();
    void _describeAll();

    CallHistoryViewState& _state;
    QLocale _locale;
    QString _todayText;
    std::function<QDate()> _today;
    QList<CallHistory> _records;
    std::vector<CallHistoryEntry> _entries;
    std::vector<QDate> _dates;
};

} // namespace calvoro
