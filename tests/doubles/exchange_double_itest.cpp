#include "support/exchange_double.h"
#include "support/test_pki.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using calvoro::testing::ExchangeDouble;
using calvoro::testing::TestPki;
using calvoro::testing::waitUntil;

namespace {

const QByteArray kAppToken = "AppTok0123456789abcdefABCDEF0123";

struct Reply {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray location;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// A plain client that reaches the double at 127.0.0.1 while verifying its name.
class ExchangeDoubleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new TestPki();
        ASSERT_TRUE(pki->isValid()) << pki->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    void SetUp() override {
        exchange = std::make_unique<ExchangeDouble>(ExchangeDouble::Role::Exchange, *pki,
                                                    QStringLiteral("pbx.test"));
        exchange->setApplicationToken(kAppToken);
        exchange->addUser(QStringLiteral("claire"), QStringLiteral("pw"));
        ASSERT_TRUE(exchange->listen());
    }

    QNetworkReply* start(const QByteArray& method, const QString& route,
                         const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body = {}) {
        return startAt(*exchange, QStringLiteral("/api/v1") + route, method, headers, body);
    }

    // A request to `server` at `path` (from the root).
    QNetworkReply* startAt(const ExchangeDouble& server, const QString& path, const QByteArray& method,
                           const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body = {}) {
        QNetworkRequest req(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server.port()).arg(path)));
        req.setPeerVerifyName(server.hostName());
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificate(pki->caCertificate());
        req.setSslConfiguration(ssl);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        req.setRawHeader("Host", server.hostName().toUtf8());
        for (const auto& [n, v] : headers)
            req.setRawHeader(n, v);
        return method == "GET" ? nam.get(req) : nam.sendCustomRequest(req, method, body);
    }

    Reply send(const QByteArray& method, const QString& route,
               const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body = {}) {
        return finish(start(method, route, headers, body));
    }

    static Reply finish(QNetworkReply* reply) {
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        Reply out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.error = reply->error();
        out.body = reply->readAll();
        out.location = reply->rawHeader("Location");
        reply->deleteLater();
        return out;
    }

    QList<QPair<QByteArray, QByteArray>> authed() const {
        return {{"AppToken", kAppToken},
                {"authorization", "Bearer " + exchange->token().toUtf8()},
                {"content-type", "application/json; charset=utf-8"}};
    }

    Reply login() {
        return send("POST", QStringLiteral("/public/getToken"),
                    {{"AppToken", kAppToken},
                     {"authorization", ""},
                     {"content-type", "application/json; charset=utf-8"}},
                    R"({"username":"claire","password":"pw"})");
    }

    static TestPki* pki;
    QNetworkAccessManager nam;
    std::unique_ptr<ExchangeDouble> exchange;
};

TestPki* ExchangeDoubleTest::pki = nullptr;

TEST_F(ExchangeDoubleTest, LoginGivesAPairTheAuthenticatedRoutesRequireAndRecordsTheRequestAsSent) {
    EXPECT_EQ(send("GET", QStringLiteral("/softphone/getSipAccounts/desktop"), authed()).status, 401);

    const Reply r = login();
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().value(QStringLiteral("token")).toString(), exchange->token());
    EXPECT_EQ(r.json().value(QStringLiteral("refresh_token")).toString(), exchange->refreshToken());

    const Reply profile = send("GET", QStringLiteral("/softphone/getSipAccounts/desktop"), authed());
    EXPECT_EQ(profile.status, 200);
    EXPECT_EQ(profile.json().value(QStringLiteral("accounts")).toArray().size(), 2);

    // The application token is required beside the bearer.
    auto noApp = authed();
    noApp.removeFirst();
    EXPECT_EQ(send("GET", QStringLiteral("/softphone/getSipAccounts/desktop"), noApp).status, 403);
    // The logo needs the bearer alone.
    EXPECT_EQ(send("GET", QStringLiteral("/custom/getLogo"),
                   {{"authorization", "Bearer " + exchange->token().toUtf8()}})
                  .body,
              exchange->logo);

    const auto logins = exchange->requestsTo(QStringLiteral("/public/getToken"));
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].method, "POST");
    EXPECT_EQ(logins[0].path, QStringLiteral("/api/v1/public/getToken"));
    EXPECT_EQ(logins[0].body, R"({"username":"claire","password":"pw"})");
    EXPECT_EQ(logins[0].header("host"), "pbx.test");
    const QList<QByteArray> names = logins[0].headerNames();
    const qsizetype app = names.indexOf("apptoken"), auth = names.indexOf("authorization"),
                    type = names.indexOf("content-type");
    EXPECT_TRUE(app >= 0 && app < auth && auth < type) << names.join(',').toStdString();
}

TEST_F(ExchangeDoubleTest, RefreshRotatesThePairAndRefusesTheOldRefreshToken) {
    ASSERT_EQ(login().status, 200);
    const QString oldToken = exchange->token(), oldRefresh = exchange->refreshToken();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), oldRefresh},
                                                      {QStringLiteral("token"), oldToken}})
                                .toJson(QJsonDocument::Compact);
    const Reply r =
        send("POST", QStringLiteral("/public/refreshToken"), {{"Content-Type", "application/json"}}, body);
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(exchange->token(), oldToken);
    EXPECT_EQ(r.json().value(QStringLiteral("token")).toString(), exchange->token());
    EXPECT_EQ(exchange->refreshCount(), 1);
    // The old bearer and the old refresh token are both gone.
    EXPECT_EQ(send("GET", QStringLiteral("/user/getVoicemailList"),
                   {{"AppToken", kAppToken}, {"authorization", "Bearer " + oldToken.toUtf8()}})
                  .status,
              401);
    EXPECT_EQ(
        send("POST", QStringLiteral("/public/refreshToken"), {{"Content-Type", "application/json"}}, body)
            .status,
        401);
    EXPECT_EQ(exchange->refreshCount(), 1);
}

TEST_F(ExchangeDoubleTest, ScriptedAnswersComeBeforeTheRouteAndRunOut) {
    ASSERT_EQ(login().status, 200);
    const QString route = QStringLiteral("/user/getSoftTransfertParams");
    exchange->failNext(route, ExchangeDouble::Answer::json(500, QByteArray(R"({"error":"boom"})")), 2);
    EXPECT_EQ(send("GET", route, authed()).status, 500);
    EXPECT_EQ(send("GET", route, authed()).body, R"({"error":"boom"})");
    EXPECT_EQ(send("GET", route, authed()).status, 200);

    exchange->redirectNext(route, QUrl(QStringLiteral("https://elsewhere.test/steal")));
    const Reply redirected = send("GET", route, authed());
    EXPECT_EQ(redirected.status, 302);
    EXPECT_EQ(redirected.location, "https://elsewhere.test/steal");
}

TEST_F(ExchangeDoubleTest, AHeldAnswerWaitsForReleaseAndIsAnsweredAsTheRouteStandsThen) {
    ASSERT_EQ(login().status, 200);
    exchange->hold(QStringLiteral("/contact/getAllContact"));
    QNetworkReply* pending = start("GET", QStringLiteral("/contact/getAllContact"), authed());
    ASSERT_TRUE(waitUntil([&] { return exchange->heldCount() == 1; }));
    EXPECT_FALSE(pending->isFinished());

    // Created while the first request waits: the released answer holds it.
    const Reply created = send("POST", QStringLiteral("/contact/createContact"), authed(),
                               R"({"name":"Neuf","phones":["0199"]})");
    ASSERT_EQ(created.status, 200);
    const int id = created.json().value(QStringLiteral("id")).toInt();
    exchange->release();
    const Reply listed = finish(pending);
    ASSERT_EQ(listed.status, 200);
    const QJsonArray contacts = listed.json().value(QStringLiteral("contacts")).toArray();
    EXPECT_EQ(contacts.size(), 3);
    EXPECT_EQ(contacts.last().toObject().value(QStringLiteral("id")).toInt(), id);
}

TEST_F(ExchangeDoubleTest, VoicemailsAndCallRecordsAreStateThatRequestsChange) {
    ASSERT_EQ(login().status, 200);
    EXPECT_EQ(send("POST", QStringLiteral("/user/markVoicemailAsListened/vm-1001-1"), authed(), "{}").status,
              200);
    EXPECT_TRUE(exchange->voicemails.at(0).toObject().value(QStringLiteral("islistened")).toBool());
    EXPECT_EQ(send("DELETE", QStringLiteral("/user/deleteVoicemail/vm-1001-1"), authed(), "{}").status, 200);
    EXPECT_EQ(send("GET", QStringLiteral("/user/getVoicemailInfo/vm-1001-1"), authed()).status, 404);
    EXPECT_EQ(exchange->voicemails.size(), 1);

    const Reply page = send("GET", QStringLiteral("/user/getCdr?limit=2&offset=1"), authed());
    ASSERT_EQ(page.status, 200);
    const QJsonArray records = QJsonDocument::fromJson(page.body).array();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.at(0).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("BUSY"));
    EXPECT_EQ(exchange->requestsTo(QStringLiteral("/user/getCdr")).at(0).query,
              QStringLiteral("limit=2&offset=1"));
    EXPECT_EQ(send("POST", QStringLiteral("/contact/createContact"), authed(), "{not json").status, 400);
}

TEST_F(ExchangeDoubleTest, AStoppedDoubleIsANetworkFailureAndDropsWhatItHeld) {
    ASSERT_EQ(login().status, 200);
    exchange->hold(QStringLiteral("/user/getVoicemailList"));
    QNetworkReply* pending = start("GET", QStringLiteral("/user/getVoicemailList"), authed());
    ASSERT_TRUE(waitUntil([&] { return exchange->heldCount() == 1; }));
    exchange->stop();
    const Reply dropped = finish(pending);
    EXPECT_NE(dropped.error, QNetworkReply::NoError);
    EXPECT_EQ(dropped.status, 0);
    const Reply refused = send("GET", QStringLiteral("/user/getVoicemailList"), authed());
    EXPECT_EQ(refused.error, QNetworkReply::ConnectionRefusedError);
}

// Every category at debug, Qt's own included, and every line kept (none reaches the
// console); the previous rules and handler come back at the end.
class EveryLogLine {
public:
    EveryLogLine() {
        s_active = this;
        _previous = qInstallMessageHandler(&EveryLogLine::handler);
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    }
    ~EveryLogLine() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(_previous);
        s_active = nullptr;
    }
    EveryLogLine(const EveryLogLine&) = delete;
    EveryLogLine& operator=(const EveryLogLine&) = delete;
    QString text() const {
        std::lock_guard lock(_mutex);
        return _lines.join(QLatin1Char('\n'));
    }

private:
    static void handler(QtMsgType, const QMessageLogContext& context, const QString& message) {
        std::lock_guard lock(s_active->_mutex);
        s_active->_lines.append(QString::fromLatin1(context.category ? context.category : "") +
                                QStringLiteral(": ") + message);
    }
    static inline EveryLogLine* s_active = nullptr;
    mutable std::mutex _mutex;
    QStringList _lines;
    QtMessageHandler _previous = nullptr;
};

// With every category at debug, requests that carry the application token, the bearer
// and the look-up key leave a line each in the double's own category, with those
// redacted, and none of them anywhere in the log (Qt's HTTP server prints requests whole).
TEST_F(ExchangeDoubleTest, ADebugRunLogsEachRequestRedactedAndNoSecret) {
    ExchangeDouble provisioning(ExchangeDouble::Role::Provisioning, *pki, QStringLiteral("prov.test"));
    provisioning.setApplicationToken(kAppToken);
    provisioning.addLookup(QStringLiteral("claire"), QStringLiteral("pw"), QStringLiteral("pbx.test"));
    ASSERT_TRUE(provisioning.listen());
    const QString key = ExchangeDouble::lookupKey(QStringLiteral("claire"), QStringLiteral("pw"));
    const QString bearer = exchange->issueToken();

    QString log;
    {
        EveryLogLine capture;
        EXPECT_EQ(send("GET", QStringLiteral("/softphone/getSipAccounts/desktop"), authed()).status, 200);
        EXPECT_EQ(
            finish(startAt(provisioning, QStringLiteral("/getpbx/") + key, "GET", {{"AppToken", kAppToken}}))
                .status,
            200);
        log = capture.text();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("calvoro.test.exchange: pbx.test GET "
                                            "/api/v1/softphone/getSipAccounts/desktop")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("calvoro.test.exchange: prov.test GET /getpbx/<redacted>")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("AppToken: <redacted>"))) << log.toStdString();
    for (const QString& secret : {QString::fromLatin1(kAppToken), bearer, key})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << " in\n" << log.toStdString();
}

} // namespace
