/*
 * Builds call records and runs the history page against them for tests. A test puts records made
 * by `cdr` or `cdrs` on the inherited `exchange`, calls `open`, then checks the widgets, the
 * queries the page sent and the numbers it asked to dial. Time zone and current date are pinned,
 * so day boundaries come out the same on any machine.
 */
#pragma once

#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/session/sip_user_profile_session.h"
#include "app/ports/ports.h"
#include "support/rest_fixture.h"
#include "support/screenshot.h"
#include "views/history/call_history_page.h"
#include "views/kit/kit_theme.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QListView>

#include <memory>
#include <utility>
#include <vector>

namespace calvoro::testing {

// One call record as the exchange sends it.
inline QJsonObject cdr(const QString& start, const QString& caller, const QString& callerName,
                       const QString& dest, const QString& destName,
                       const QString& status = QStringLiteral("ANSWERED")) {
    // A null QString becomes JSON null, while an empty one stays an empty string, so a test can
    // send either.
    auto orNull = [](const QString& text) { return text.isNull() ? QJsonValue() : QJsonValue(text); };
    return QJsonObject{
        {"datetime_call", start}, {"datetime_answer", start},     {"duration", 10},
        {"billsec", 8},           {"callerid", orNull(caller)},   {"callername", orNull(callerName)},
        {"destid", orNull(dest)}, {"destname", orNull(destName)}, {"status", orNull(status)}};
}

// `count` records, the newest first, one per hour from 2026-12-16T12:00Z down.
inline QJsonArray cdrs(int count) {
    QJsonArray out;
    // Paris is one hour ahead of UTC in December: record 0 falls at 13:00 on the 16th, record 13
    // (23:00Z on the 15th) at midnight on the 16th, and record 14 is the first of the 15th.
    const QDateTime first(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    for (int i = 0; i < count; ++i)
        out.append(cdr(first.addSecs(-3600 * i).toString(Qt::ISODate),
                       QStringLiteral("06%1").arg(10000000 + i), QStringLiteral("Caller %1").arg(i),
                       QStringLiteral("1001"), QStringLiteral("Claire")));
    return out;
}

// The Recent page over the REST doubles, in Paris time, with the registry's managers.
class HistoryFixture : public RestFixture {
protected:
    void SetUp() override {
        qputenv("TZ", "Europe/Paris");
        // The C library may keep the former zone until tzset reads TZ again.
        tzset();
        prepareScreenshots();
        applyApplicationTheme(*qApp);
        RestFixture::SetUp();
        PortRegistry::clear();
        // `scope` and `storage` come from the base SetUp, so this must follow it. The registry
        // owns the manager; the fixture keeps a plain pointer.
        history = &scope->registry().put(std::make_unique<CallHistoryManager>(*storage));
        profile = &scope->registry().put(std::make_unique<SipUserProfileSession>());
    }
    void TearDown() override {
        // The page goes first, as it was built on the managers, the storage and a callback into
        // this fixture.
        page.reset();
        PortRegistry::clear();
        RestFixture::TearDown();
        qunsetenv("TZ");
        tzset();
    }

    CallHistoryServices services() {
        return CallHistoryServices{
            *history, *profile, *storage,
            [this](const QString& number, const QString& name) { calls.emplace_back(number, name); }};
    }
    // Builds and shows the page; it loads its first page at once.
    CallHistoryPage& open(const QLocale& locale = QLocale(QLocale::French, QLocale::France),
                          QSize size = {500, 450}, std::function<QDate()> today = {}) {
        // Opening again replaces the page, so a reference from an earlier call is no longer valid.
        // Without `today`, the date is that of the newest `cdrs` record.
        page = std::make_unique<CallHistoryPage>(
            services(), locale, nullptr, today ? today : [] { return QDate(2026, 12, 16); });
        page->resize(size);
        page->show();
        return *page;
    }
    int cdrRequests() const { return int(exchange->requestsTo(QStringLiteral("/user/getCdr")).size()); }
    QStringList cdrQueries() const {
        QStringList out;
        for (const auto& request : exchange->requestsTo(QStringLiteral("/user/getCdr")))
            out << request.query;
        return out;
    }
    // The list lays its rows out on the event loop: let it, before reading geometry.
    void settle() {
        QApplication::processEvents();
        page->list().doItemsLayout();
    }
    // False until `open` has run, so it can be polled at any time; `settle` needs an open page.
    bool idle() const { return page && !page->state().isLoading(); }

    CallHistoryManager* history = nullptr;
    SipUserProfileSession* profile = nullptr;
    std::unique_ptr<CallHistoryPage> page;
    // Number and name of each call the page asked for, in order; nothing is dialled.
    std::vector<std::pair<QString, QString>> calls;
};

} // namespace calvoro::testing
