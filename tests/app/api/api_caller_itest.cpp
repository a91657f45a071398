/*
 * Runs APICaller against server doubles and checks what goes over the wire and what the user, the
 * session, the store and the log see of it. A typical test signs in, tells a double to fail, hold
 * or redirect a route, runs a request and compares the double's record with the state left behind.
 * A 401 leads to a refresh and one resend, so several tests count requests as well as results. The
 * last tests cover URL building and the encoding of path segments without sending anything.
 */
#include "support/rest_fixture.h"

#include "app/managers/storage/storage_keys.h"
#include "app/models/session/sip_user_profile.h"
#include "base/log.h"

#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ExchangeDouble;
using testing::kTestAppToken;
using testing::ownHeaders;
using testing::RestFixture;
using testing::TestPki;
using testing::waitUntil;
using Answer = ExchangeDouble::Answer;

const QString kProfile = QStringLiteral("/softphone/getSipAccounts/desktop");
const QString kRefresh = QStringLiteral("/public/refreshToken");
const QString kLogo = QStringLiteral("/custom/getLogo");

using APICallerTest = RestFixture;

// The authenticated GET that most request tests share. Without a caller's text, the snack bar
// falls back to the server's error or the localised default.
QCoro::Task<SipUserProfile> getProfile(std::optional<QString> text = std::nullopt,
                                       ErrorCallback onError = {}) {
    return APICaller<SipUserProfile>(kProfile, std::move(text), true, std::move(onError))
        .executeGet(&SipUserProfile::fromJson);
}

TEST_F(APICallerTest, EachRouteKindSendsExactlyItsHeaders) {
    signIn();
    // Copied before the token expires, because the refresh changes what token() returns: the first
    // logo request must carry this value and the resend the new one.
    const QByteArray bearer = "Bearer " + exchange->token().toUtf8();
    run(getProfile());
    provisioning->addLookup(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("pbx.test"));
    const QString key = ExchangeDouble::lookupKey(QStringLiteral("a"), QStringLiteral("b"));
    run(APICaller<VoidAPI>(QStringLiteral("https://prov.test/getpbx/") + key, std::nullopt, false)
            .executeGet(&VoidAPI::fromJson));
    // Makes the download meet a 401, so this one call produces the refresh request and both logo
    // requests examined below.
    exchange->expireToken();
    const auto logo = run(ApiCallerBase::downloadFile({{"authorization", bearer}}));
    ASSERT_TRUE(logo.has_value());

    using H = QList<QPair<QByteArray, QByteArray>>;
    const QByteArray json = "application/json; charset=utf-8";
    EXPECT_EQ(ownHeaders(exchange->requestsTo(kProfile).at(0)),
              (H{{"apptoken", kTestAppToken.toUtf8()}, {"authorization", bearer}, {"content-type", json}}));
    // needsAuth off still sends an empty "authorization".
    EXPECT_EQ(ownHeaders(provisioning->requestsTo(QStringLiteral("/getpbx/")).at(0)),
              (H{{"apptoken", kTestAppToken.toUtf8()}, {"authorization", ""}, {"content-type", json}}));
    // The refresh carries neither the app token nor a bearer.
    EXPECT_EQ(ownHeaders(exchange->requestsTo(kRefresh).at(0)), (H{{"content-type", "application/json"}}));
    const auto logos = exchange->requestsTo(kLogo);
    ASSERT_EQ(logos.size(), 2u);
    EXPECT_EQ(ownHeaders(logos[0]), (H{{"authorization", bearer}}));
    EXPECT_EQ(ownHeaders(logos[1]), (H{{"authorization", "Bearer " + exchange->token().toUtf8()}}));
    EXPECT_EQ(logos[0].header("Host"), "pbx.test");
}

// The profile goes out twice, first with the expired bearer and then with the one the refresh
// returned; the caller sees just the successful result.
TEST_F(APICallerTest, A401IsRefreshedOnceAndResentWithTheNewBearer) {
    signIn();
    // Kept to show that the refresh replaces the refresh token as well. A session that kept the
    // old one would send a stale token at the next refresh.
    const QString oldRefresh = exchange->refreshToken();
    exchange->expireToken();
    const SipUserProfile profile = run(getProfile());
    EXPECT_EQ(profile.accounts->size(), 2);
    EXPECT_EQ(exchange->refreshCount(), 1);
    const auto sent = exchange->requestsTo(kProfile);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("authorization"), "Bearer " + exchange->token().toUtf8());
    EXPECT_EQ(session->token()->token, exchange->token());
    EXPECT_EQ(session->token()->refreshToken, exchange->refreshToken());
    EXPECT_NE(exchange->refreshToken(), oldRefresh);
    // The new token must reach the store too, or the next start would read the expired session.
    EXPECT_TRUE(store.entries.value(storage_keys::kUserData).contains(exchange->token()));
    EXPECT_TRUE(ui.snackBars.isEmpty());
}

TEST_F(APICallerTest, A401AfterTheRefreshIsTheFailurePathOnce) {
    signIn();
    // Two failures are needed: the first 401 starts the refresh and the second meets the resend.
    // With one, the resend would succeed. The refresh has its own route and is not affected.
    exchange->failNext(kProfile, Answer::json(401, QByteArray(R"({"error":"nope"})")), 2);
    QStringList told;
    bool thrown = false;
    try {
        run(APICaller<SipUserProfile>(
                kProfile, QStringLiteral("caller text"), true,
                [&](const std::optional<QString>& t) { told << QStringLiteral("error:") + *t; })
                .executePost(
                    &SipUserProfile::fromJson, sip::Value(sip::ValueMap{}),
                    [&](const std::optional<QString>& t) { told << QStringLiteral("callback:") + *t; }));
    } catch (const ApiError& e) {
        thrown = true;
        EXPECT_EQ(e.message(), QStringLiteral("caller text"));
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(exchange->refreshCount(), 1);
    // The original and one resend: a second 401 starts neither another refresh nor a third
    // attempt.
    EXPECT_EQ(exchange->countOf(kProfile), 2);
    EXPECT_EQ(ui.snackBars, QStringList{QStringLiteral("caller text")});
    // The resend goes without the caller's callback: the error callback then the callback, once each.
    EXPECT_EQ(told, (QStringList{QStringLiteral("error:caller text")}));
}

// Two different routes meet an expired token at the same time. Each is resent after the shared
// refresh, so the double ends with two profile requests but one refresh.
TEST_F(APICallerTest, RequestsMeeting401TogetherShareOneRefreshAndBothSucceed) {
    signIn();
    exchange->expireToken();
    // Holding the refresh keeps it open until the second request has met its 401. Otherwise the
    // first could finish refreshing early, and the test would pass without any sharing.
    exchange->hold(kRefresh);
    auto first = testing::probe(getProfile());
    auto second = testing::probe(
        APICaller<VoidAPI>(QStringLiteral("/user/getVoicemailList")).executeGet(&VoidAPI::fromJson));
    // Both have met 401 and wait on the one refresh the double holds.
    ASSERT_TRUE(testing::waitUntil([&] {
        return exchange->heldCount(kRefresh) == 1 &&
               exchange->countOf(QStringLiteral("/user/getVoicemailList")) == 1 &&
               exchange->countOf(kProfile) == 1;
    }));
    // The wait above ends as soon as one refresh is held; this pause gives a wrongly started
    // second one time to arrive.
    testing::spinFor(50);
    EXPECT_EQ(exchange->countOf(kRefresh), 1);
    exchange->release(kRefresh);
    ASSERT_TRUE(testing::waitUntil([&] { return first.done() && second.done(); }));
    EXPECT_FALSE(first.failed());
    EXPECT_FALSE(second.failed());
    EXPECT_EQ(exchange->refreshCount(), 1);
    EXPECT_EQ(exchange->countOf(kRefresh), 1);
    // Index 0 is the request that met the 401, index 1 its resend.
    EXPECT_EQ(exchange->requestsTo(kProfile).at(1).header("authorization"),
              "Bearer " + exchange->token().toUtf8());
}

// When the refresh itself is refused, both waiters fail with the refresh's own error and the
// session is cleared once, however many requests were waiting.
TEST_F(APICallerTest, ARefusedRefreshSignsOutOnceAndFailsEveryWaiterWithoutASnackBar) {
    signIn();
    exchange->expireToken();
    exchange->failNext(kRefresh, Answer::json(401, QByteArray(R"({"error":"expired"})")));
    // The 401 prepared above stays back until release(), so both requests are waiting when the
    // refusal comes.
    exchange->hold(kRefresh);
    auto first = testing::probe(getProfile());
    auto second = testing::probe(getProfile(QStringLiteral("text")));
    ASSERT_TRUE(testing::waitUntil(
        [&] { return exchange->countOf(kProfile) == 2 && exchange->heldCount(kRefresh) == 1; }));
    exchange->release(kRefresh);
    ASSERT_TRUE(testing::waitUntil([&] { return first.done() && second.done(); }));
    ASSERT_TRUE(first.failed() && second.failed());
    EXPECT_THROW(std::rethrow_exception(first.error()), TokenRefreshError);
    EXPECT_THROW(std::rethrow_exception(second.error()), TokenRefreshError);
    // The stored session may be deleted after the requests have already failed, so the test waits
    // for it instead of checking at once.
    ASSERT_TRUE(testing::waitUntil([&] { return !store.entries.contains(storage_keys::kUserData); }));
    EXPECT_FALSE(session->token().has_value());
    // Even the second request's own text is not shown: a sign-out is not reported as a failed
    // request.
    EXPECT_TRUE(ui.snackBars.isEmpty());
    // Two waiters, one deletion: the sign-out belongs to the shared refresh and not to each
    // request.
    EXPECT_EQ(store.calls.count(QStringLiteral("delete user_data")), 1);
}

// One failing answer and the text expected for it. The body is kept as raw bytes so that a case
// can choose its encoding, and an empty callerText leaves the choice to the answer.
struct SnackCase {
    const char* name;
    std::optional<QString> callerText;
    QByteArray body;
    QByteArray contentType;
    QString shown;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const SnackCase& c, std::ostream* os) {
    *os << c.name;
}

// RestFixture is already a fixture, so the parameter comes from WithParamInterface beside it.
class APICallerSnackTest : public RestFixture, public ::testing::WithParamInterface<SnackCase> {};

// The order is the caller's text, then the server's "error" field, then the localised default; the
// first one present is shown alone.
TEST_P(APICallerSnackTest, TheSnackBarShowsTheFirstTextThereIs) {
    signIn();
    const SnackCase& c = GetParam();
    // The default text is localised, so the language is fixed for the comparison.
    ui.locale = QLocale(QLocale::English);
    exchange->failNext(kProfile, Answer::text(500, c.body, c.contentType));
    EXPECT_THROW(run(getProfile(c.callerText)), ApiError);
    EXPECT_EQ(ui.snackBars, QStringList{c.shown});
}

// The charset decides how the bytes are read: e9 is é when iso-8859-1 is declared and also when
// none is, while c3 a9 becomes one é because utf-8 is declared. A body with a space after its
// opening brace gets the default text, although it is valid JSON. The caller's text wins even over
// a readable server error.
INSTANTIATE_TEST_SUITE_P(
    Texts, APICallerSnackTest,
    ::testing::Values(SnackCase{"CallerTextWins", QStringLiteral("mine"), R"({"error":"x"})",
                                "application/json", QStringLiteral("mine")},
                      SnackCase{"ServerError", std::nullopt, R"({"error":"x"})", "application/json",
                                QStringLiteral("x")},
                      SnackCase{"BlankAfterBraceIsDefault", std::nullopt, R"({ "error":"x"})",
                                "application/json", QStringLiteral("An error occurred, please try again.")},
                      SnackCase{"NotJsonIsDefault", std::nullopt, "<html>oops</html>", "text/html",
                                QStringLiteral("An error occurred, please try again.")},
                      SnackCase{"Latin1Body", std::nullopt, "{\"error\":\"caf\xe9\"}",
                                "application/json; charset=iso-8859-1", QStringLiteral("caf\u00e9")},
                      SnackCase{"Latin1ByDefault", std::nullopt, "{\"error\":\"d\xe9j\xe0\"}",
                                "application/json", QStringLiteral("d\u00e9j\u00e0")},
                      SnackCase{"Utf8Declared", std::nullopt, "{\"error\":\"caf\xc3\xa9\"}",
                                "application/json; charset=utf-8", QStringLiteral("caf\u00e9")}),
    [](const auto& info) { return std::string(info.param.name); });

// Each prepared answer serves the one request that follows it, so the cases run in sequence within
// one session. The exception type tells the two kinds apart: ApiError for a refused status,
// JsonTypeError for a 200 whose body does not fit.
TEST_F(APICallerTest, OnlyA200SucceedsAndItsBodyMustRead) {
    signIn();
    // 204 is a failure with its snack bar.
    exchange->failNext(kProfile, Answer::text(204, {}, "text/plain"));
    EXPECT_THROW(run(getProfile()), ApiError);
    EXPECT_EQ(ui.snackBars.size(), 1);
    // 200 with an empty body is a VoidAPI, and a type failure for a record.
    exchange->failNext(QStringLiteral("/user/getVoicemailList"), Answer::text(200, "", "application/json"));
    EXPECT_NO_THROW(
        run(APICaller<VoidAPI>(QStringLiteral("/user/getVoicemailList")).executeGet(&VoidAPI::fromJson)));
    exchange->failNext(kProfile, Answer::text(200, "", "application/json"));
    EXPECT_THROW(run(getProfile()), JsonTypeError);
    // Malformed JSON and a wrong type fail after the 200 without a snack bar.
    exchange->failNext(kProfile, Answer::json(200, QByteArray(R"({"accounts":[)")));
    EXPECT_THROW(run(getProfile()), JsonTypeError);
    exchange->failNext(kProfile, Answer::json(200, QByteArray(R"({"accounts":"none"})")));
    EXPECT_THROW(run(getProfile()), JsonTypeError);
    // Still the one from the 204: the three unreadable bodies added none.
    EXPECT_EQ(ui.snackBars.size(), 1);
}

TEST_F(APICallerTest, ANetworkFailureAndARedirectAreFailuresThatLeaveNoHost) {
    signIn();
    // A second server listens at the redirect's target, so a followed redirect would have
    // somewhere to arrive. Its empty request list shows that the caller stopped at the first
    // answer.
    ExchangeDouble elsewhere(ExchangeDouble::Role::Exchange, *pki, QStringLiteral("pbx.test"));
    ASSERT_TRUE(elsewhere.listen());
    exchange->redirectNext(
        kProfile, QUrl(QStringLiteral("https://127.0.0.1:%1/api/v1%2").arg(elsewhere.port()).arg(kProfile)));
    EXPECT_THROW(run(getProfile()), ApiError);
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(ui.snackBars.size(), 1);

    // No answer at all is told as a refusal is: the caller's text, its callback.
    int told = 0;
    // With the server gone there is no status to report, so the error type changes from ApiError
    // to NetworkError while the snack bar and the callback work as before.
    exchange->stop();
    EXPECT_THROW(run(getProfile(QStringLiteral("t"), [&](const auto&) { ++told; })), NetworkError);
    EXPECT_EQ(told, 1);
    ASSERT_EQ(ui.snackBars.size(), 2);
    EXPECT_EQ(ui.snackBars.last(), QStringLiteral("t"));
}

// A request to a server that refuses the connection, fails TLS or accepts and never
// answers fails as a refused one does: the localised default in one snack bar, the
// callback told, a warning with the reason and no secret, nothing stored.
enum class Unanswered { Refused, Untrusted, Silent };

// The reason is the part of the warning that must name this kind of failure in the log.
struct UnansweredCase {
    const char* name;
    Unanswered kind;
    const char* reason;
};

void PrintTo(const UnansweredCase& c, std::ostream* os) {
    *os << c.name;
}

class APICallerUnansweredTest : public RestFixture, public ::testing::WithParamInterface<UnansweredCase> {};

// The cases differ in what stands at otherPort: nothing, a server with a foreign certificate, or
// one that accepts and stays quiet. After that the same checks hold for all three.
TEST_P(APICallerUnansweredTest, FailsAsARefusalWithTheDefaultTextAndAWarning) {
    const UnansweredCase& c = GetParam();
    ui.locale = QLocale(QLocale::English);
    // The certificate names the right host, other.test, but comes from an authority the client
    // does not know, so the failure is one of trust and not of the name.
    TestPki stranger(QStringLiteral("Stranger CA"));
    ASSERT_TRUE(stranger.isValid());
    ExchangeDouble untrusted(ExchangeDouble::Role::Provisioning, stranger, QStringLiteral("other.test"));
    QTcpServer silent;
    int accepted = 0;
    QList<QTcpSocket*> held;
    // In the Refused case neither server listens, so nothing takes the connection.
    if (c.kind == Unanswered::Untrusted) {
        ASSERT_TRUE(untrusted.listen(otherPort));
    }
    if (c.kind == Unanswered::Silent) {
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, otherPort));
        QObject::connect(&silent, &QTcpServer::newConnection, [&] {
            // The signal can stand for several pending connections, so the queue is emptied. The
            // sockets stay open and unanswered: closing one would end the request before its time
            // bound.
            while (QTcpSocket* socket = silent.nextPendingConnection()) {
                ++accepted;
                held.append(socket);
            }
        });
    }
    // Capturing starts before the request so that its warning cannot be missed.
    LogCapture capture;
    const QString key = ExchangeDouble::lookupKey(QStringLiteral("claire"), QStringLiteral("pw-claire"));
    int told = 0;
    // The request needs no sign-in, and it passes no text of its own, which is why the default one
    // is expected below.
    auto p = testing::probe(APICaller<VoidAPI>(QStringLiteral("https://other.test/getpbx/") + key,
                                               std::nullopt, false, [&](const auto&) { ++told; })
                                .executeGet(&VoidAPI::fromJson));
    // The time bound is reached by moving a clock by hand, not by waiting. The request must still
    // be pending one millisecond before the bound and fail once the last millisecond has passed.
    if (c.kind == Unanswered::Silent) {
        ASSERT_TRUE(waitUntil([&] { return accepted == 1; }));
        // Nothing comes; just short of the bound it still waits.
        boundClock.advance(NetworkAccess::kTimeBoundMs - 1);
        QCoreApplication::processEvents();
        EXPECT_FALSE(p.done());
        boundClock.advance(1);
    }
    ASSERT_TRUE(waitUntil([&] { return p.done(); }, 20000));
    ASSERT_TRUE(p.failed());
    EXPECT_THROW(std::rethrow_exception(p.error()), NetworkError);
    EXPECT_EQ(ui.snackBars, QStringList{QStringLiteral("An error occurred, please try again.")});
    EXPECT_EQ(told, 1);
    bool warned = false;
    for (const LogLine& line : capture.lines())
        warned |= line.type == QtWarningMsg && line.message.contains(QLatin1String(c.reason));
    EXPECT_TRUE(warned) << capture.text().toStdString();
    // The lookup key is made from the user's name and password and is part of the URL, so logging
    // the full URL would give it away.
    EXPECT_FALSE(capture.contains(key)) << capture.text().toStdString();
    EXPECT_TRUE(store.entries.isEmpty());
    qDeleteAll(held);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, APICallerUnansweredTest,
    ::testing::Values(UnansweredCase{"ConnectionRefused", Unanswered::Refused, "the connection was refused"},
                      UnansweredCase{"CertificateNotTrusted", Unanswered::Untrusted,
                                     "the TLS handshake failed"},
                      UnansweredCase{"NoAnswerWithinTheBound", Unanswered::Silent, "no answer within 20 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the three outcomes of a download: the bytes of a 200, no value, and the stored image of
// the previous company.
TEST_F(APICallerTest, TheLogoComesOnlyFromA200) {
    signIn();
    const HttpHeaders bearer{{"authorization", "Bearer " + exchange->token().toUtf8()}};
    EXPECT_EQ(run(ApiCallerBase::downloadFile(bearer)), std::optional<QByteArray>(exchange->logo));
    exchange->failNext(kLogo, Answer::text(404, "<html>not here</html>", "text/html"));
    EXPECT_EQ(run(ApiCallerBase::downloadFile(bearer)), std::nullopt);
    // The store keeps text, so the image goes in as base64 and must come back decoded.
    store.entries.insert(storage_keys::kPreviousCompanyImage,
                         QString::fromLatin1(QByteArray("stored").toBase64()));
    // Both answers belong to one download and are used in order: the 401 causes the refresh and
    // the 500 meets the resend. The download then falls back to the stored image.
    exchange->failNext(kLogo, Answer::json(401, QByteArray("{}")));
    exchange->failNext(kLogo, Answer::text(500, "<html>broken</html>", "text/html"));
    EXPECT_EQ(run(ApiCallerBase::downloadFile(bearer)), std::optional<QByteArray>("stored"));
    EXPECT_EQ(exchange->refreshCount(), 1);
}

// Secrets are placed where a log line could pick them up: in the headers, in the refresh answer,
// at the end of a URL and in the body of an error.
TEST_F(APICallerTest, TheLogSaysRoutesAndStatusesButNoSecret) {
    // Starts before signIn() so that anything logged while signing in is examined too.
    LogCapture capture;
    signIn();
    exchange->expireToken();
    run(getProfile());
    // Just the start of the route is given; the id that must stay out of the log follows it.
    exchange->failNext(QStringLiteral("/softphone/deleteToken/"),
                       Answer::json(500, QByteArray(R"({"error":"x","token":"leak"})")));
    EXPECT_THROW(run(APICaller<VoidAPI>(QStringLiteral("/softphone/deleteToken/push-secret-1"))
                         .executeDelete(sip::Value(sip::ValueMap{}))),
                 ApiError);
    const QString log = capture.text();
    // Proves that requests were logged at all; an empty log would pass the checks for secrets
    // below.
    EXPECT_TRUE(log.contains(kProfile)) << log.toStdString();
    for (const QString& secret : {exchange->token(), exchange->refreshToken(), kTestAppToken,
                                  QStringLiteral("push-secret-1"), QStringLiteral("leak")})
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString() << "\n" << log.toStdString();
}

struct PathCase {
    const char* name;
    QString route;
    QString url;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class GetFinalPathTest : public RestFixture, public ::testing::WithParamInterface<PathCase> {};

// A relative route takes its host from the session, hence the sign-in.
TEST_P(GetFinalPathTest, BuildsTheUrlOfARoute) {
    signIn();
    EXPECT_EQ(ApiCallerBase::getFinalPath(GetParam().route).toString(), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, GetFinalPathTest,
    ::testing::Values(PathCase{"WwwHostWithoutPath", QStringLiteral("https://www.x.test"),
                               QStringLiteral("https://x.test")},
                      PathCase{"Https", QStringLiteral("https://prov.test/getpbx/abc"),
                               QStringLiteral("https://prov.test/getpbx/abc")},
                      PathCase{"Http", QStringLiteral("http://www.prov.test/a/b"),
                               QStringLiteral("http://prov.test/a/b")},
                      PathCase{"Relative", QStringLiteral("/user/getVoicemailList"),
                               QStringLiteral("https://pbx.test/api/v1/user/getVoicemailList")},
                      PathCase{"QueryStartsAtQuestionMark", QStringLiteral("/user/getCdr?limit=10&offset=20"),
                               QStringLiteral("https://pbx.test/api/v1/user/getCdr?limit=10&offset=20")}),
    [](const auto& info) { return std::string(info.param.name); });

// Letters, digits and "-", ".", "_" and "~" pass unchanged, and "@" becomes "%40". The longest
// accepted id has 128 characters; 129 are refused.
TEST(PathSegment, EncodesAnIdAsOneSegmentOrRefusesIt) {
    EXPECT_EQ(pathSegment(QStringLiteral("vm-1001_2.x~")), QStringLiteral("vm-1001_2.x~"));
    EXPECT_EQ(pathSegment(QStringLiteral("user@pbx")), QStringLiteral("user%40pbx"));
    EXPECT_EQ(pathSegment(QString(128, QLatin1Char('a'))).size(), 128);
    // An empty id or a dot segment would change which resource the path names, and a slash or
    // question mark would end the segment early. "%2e" is refused rather than encoded again, since
    // it is a dot in disguise.
    for (const QString& bad :
         {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("a?b"),
          QStringLiteral("a b"), QStringLiteral("%2e"), QStringLiteral("é"), QString(129, QLatin1Char('a'))})
        EXPECT_THROW(pathSegment(bad), ArgumentError) << bad.toStdString();
}

} // namespace
} // namespace calvoro
