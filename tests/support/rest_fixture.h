#pragma once

#include "app/api/api_caller.h"
#include "app/api/api_context.h"
#include "app/api/network_access.h"
#include "app/managers/storage/secure_storage_manager.h"
#include "app/models/session/account_data.h"
#include "app/models/session/user_session.h"
#include "app/service_registry.h"
#include "base/timer_service.h"
#include "support/exchange_double.h"
#include "support/fake_clock.h"
#include "support/free_port.h"
#include "support/memory_secure_store.h"
#include "support/recording_ui_bridge.h"
#include "support/task_probe.h"
#include "support/test_pki.h"
#include "support/trusted_pki_suite.h"
#include "support/wait_until.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

namespace calvoro::testing {

inline const QString kTestAppToken = QStringLiteral("AppTok0123456789abcdefABCDEF0123");

// The REST client's world against the doubles over real HTTPS: the exchange at
// pbx.test and the provisioning server at prov.test, reached through the host map;
// a registry with the session and the API context; storage in memory on Qt's timers.
// A third name, other.test, leads to a free port where a test puts the server it
// needs (or none); the requests' time bound runs on `boundClock`.
class RestFixture : public TrustedPkiSuite {
protected:
    void SetUp() override {
        exchange = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Exchange, *pki,
                                                    QStringLiteral("pbx.test"));
        provisioning = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Provisioning, *pki,
                                                        QStringLiteral("prov.test"));
        for (ExchangeDouble* d : {exchange.get(), provisioning.get()}) {
            d->setApplicationToken(kTestAppToken.toUtf8());
            ASSERT_TRUE(d->listen());
        }
        exchange->addUser(QStringLiteral("claire"), QStringLiteral("pw-claire"));
        QProcessEnvironment env;
        otherPort = pickFreeTcpPort();
        env.insert(QStringLiteral("CALVORO_HOST_MAP"),
                   exchange->hostMapEntry() + QLatin1Char(',') + provisioning->hostMapEntry() +
                       QStringLiteral(",other.test=127.0.0.1:%1").arg(otherPort));
        network = std::make_unique<NetworkAccess>(env);
        network->setTimeBound(&boundClock);
        storage = std::make_unique<SecureStorageManager>(store, timers);
        scope = std::make_unique<ScopedServiceRegistry>();
        scope->registry().put(std::make_unique<ApiContext>(*network, ui, *storage, kTestAppToken));
        session = &scope->registry().put(std::make_unique<UserSession>(*storage));
    }

    void TearDown() override {
        scope.reset();
        storage.reset();
    }

    template <class T> T run(QCoro::Task<T>&& task) {
        auto p = probe(std::move(task));
        EXPECT_TRUE(waitUntil([&] { return p.done(); }, 20000));
        if (p.failed()) std::rethrow_exception(p.error());
        return p.take();
    }
    void run(QCoro::Task<>&& task) {
        auto p = probe(std::move(task));
        EXPECT_TRUE(waitUntil([&] { return p.done(); }, 20000));
        if (p.failed()) std::rethrow_exception(p.error());
    }

    // Signs in at the double and puts the pair into the session.
    void signIn() {
        HttpRequest login{"POST",
                          QUrl(QStringLiteral("https://pbx.test/api/v1/public/getToken")),
                          {{"AppToken", kTestAppToken.toUtf8()}, {"content-type", "application/json"}},
                          R"({"username":"claire","password":"pw-claire"})"};
        const HttpResponse answer = run(network->send(login));
        ASSERT_EQ(answer.status, 200);
        AccountData record = AccountData::fromJson(JsonReader::fromText(answer.body));
        record.domainName = QStringLiteral("pbx.test");
        run(session->setAccountData(record));
        exchange->clearRequests();
    }

    std::unique_ptr<ExchangeDouble> exchange;
    std::unique_ptr<ExchangeDouble> provisioning;
    MemorySecureStore store;
    QtTimerService timers;
    sip::testing::FakeClock boundClock;
    quint16 otherPort = 0;
    RecordingUiBridge ui;
    std::unique_ptr<NetworkAccess> network;
    std::unique_ptr<SecureStorageManager> storage;
    std::unique_ptr<ScopedServiceRegistry> scope;
    UserSession* session = nullptr;
};

// The headers a request carried beyond those Qt's transport adds, names lower-cased.
inline QList<QPair<QByteArray, QByteArray>> ownHeaders(const ExchangeDouble::Request& request) {
    static const QList<QByteArray> transport = {
        "host", "connection", "accept-encoding", "accept-language", "user-agent", "content-length"};
    QList<QPair<QByteArray, QByteArray>> out;
    for (const auto& [n, v] : request.headers)
        if (!transport.contains(n.toLower())) out.append({n.toLower(), v});
    return out;
}

} // namespace calvoro::testing
