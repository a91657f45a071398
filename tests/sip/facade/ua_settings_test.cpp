// The settings built from the user's SIP profile, and the text forms of the facade's
// records: no secret in any of them.
#include "sip/facade/call_state.h"
#include "sip/facade/ua_settings.h"

#include "base/errors.h"
#include "base/random.h"
#include "sip/event_manager/error_cause.h"

#include <gtest/gtest.h>

#include <functional>

namespace calvoro::sip {
namespace {

// Each instance draws new random tokens, so a test keeps one instance for its whole body and uses
// it for the input and for the expectations. The different prefixes keep the three values distinct
// from one another.
struct Secrets {
    QString bearer = QStringLiteral("bearer-") + createRandomToken(16);
    QString app = QStringLiteral("app-") + createRandomToken(16);
    QString password = QStringLiteral("pw-") + createRandomToken(16);
};

// A record that converts without error. The missing-field cases start from it and reset one field,
// so a throw there can be put down to that field.
SipProfileRecord profile(const Secrets& secrets) {
    SipProfileRecord p;
    p.domaine = QStringLiteral("pbx.example.net");
    p.wss_port = 7443;
    p.name = QStringLiteral("Alice Martin");
    p.device = QStringLiteral("1001dev");
    p.password = secrets.password;
    return p;
}

TEST(UaSettings, FromTheProfileReachTheUsersExchange) {
    const Secrets secrets;
    const UaSettings s = getUaSettingsFromSipUserProfile(profile(secrets), secrets.bearer, secrets.app);
    EXPECT_EQ(s.webSocketUrl, QStringLiteral("wss://pbx.example.net:7443/ws"));
    // Stops the test here when the size is wrong, because the next checks index the list and would
    // otherwise read past its end.
    ASSERT_EQ(s.webSocketSettings.extraHeaders.size(), 2);
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments. The order is fixed as well: Authorization comes first, and only it carries the
    // "Bearer " prefix.
    EXPECT_EQ(s.webSocketSettings.extraHeaders[0],
              (QPair<QString, QString>{QStringLiteral("Authorization"),
                                       QStringLiteral("Bearer ") + secrets.bearer}));
    EXPECT_EQ(s.webSocketSettings.extraHeaders[1],
              (QPair<QString, QString>{QStringLiteral("AppToken"), secrets.app}));
    // The user part comes from the device, not from the display name. Port 7443 goes into the
    // WebSocket URL but stays out of both SIP URIs.
    EXPECT_EQ(s.uri, QStringLiteral("sip:1001dev@pbx.example.net"));
    EXPECT_EQ(s.contactUri, QStringLiteral("sip:1001dev@pbx.example.net"));
    EXPECT_EQ(s.transportType, TransportType::WS);
    EXPECT_EQ(s.dtmfMode, DtmfMode::RFC2833);
    EXPECT_EQ(s.authorizationUser, QStringLiteral("1001dev"));
    EXPECT_EQ(s.password, secrets.password);
    EXPECT_EQ(s.displayName, QStringLiteral("Alice Martin"));
    EXPECT_EQ(s.userAgent, QStringLiteral("ZQ Client"));
    EXPECT_EQ(s.host, QStringLiteral("pbx.example.net"));
    // The record holds the port as a number, the settings as text.
    EXPECT_EQ(s.port, QStringLiteral("7443"));
    EXPECT_TRUE(s.iceServers.isEmpty());
    EXPECT_TRUE(s.registerParams.extraHeaders.isEmpty());
}

struct MissingCase {
    const char* name;
    // Works on the test's own copy of the profile, so one case cannot affect the next.
    std::function<void(SipProfileRecord&)> drop;
};

class UaSettingsMissingTest : public ::testing::TestWithParam<MissingCase> {};

TEST_P(UaSettingsMissingTest, RaisesForAMissingField) {
    const Secrets secrets;
    SipProfileRecord p = profile(secrets);
    GetParam().drop(p);
    EXPECT_THROW(getUaSettingsFromSipUserProfile(p, secrets.bearer, secrets.app), TypeError);
}

// The last lambda names the cases, giving for example
// UaSettings/UaSettingsMissingTest.RaisesForAMissingField/Domain. A new name must therefore be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(UaSettings, UaSettingsMissingTest,
                         ::testing::Values(MissingCase{"Domain", [](auto& p) { p.domaine.reset(); }},
                                           MissingCase{"Port", [](auto& p) { p.wss_port.reset(); }},
                                           MissingCase{"Name", [](auto& p) { p.name.reset(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UaSettings, TextFormsHideThePasswordAndTheUpgradeHeaders) {
    const Secrets secrets;
    UaSettings s = getUaSettingsFromSipUserProfile(profile(secrets), secrets.bearer, secrets.app);
    // The bearer token now also sits in a plain "Name: value" string, while the WebSocket headers
    // are name and value pairs, so both forms must be masked. X-Line is the counterpart that has
    // to stay readable.
    s.registerParams.extraHeaders = {QStringLiteral("X-Line: visible"),
                                     QStringLiteral("Authorization: Bearer ") + secrets.bearer};
    s.registerParams.extraContactUriParams = {{QStringLiteral("ob"), std::nullopt}};
    const QString text = s.toString();
    for (const QString& secret : {secrets.bearer, secrets.app, secrets.password})
        EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    // The search above would also pass if the fields were left out of the text, so these lines
    // require the label with its placeholder.
    EXPECT_TRUE(text.contains(QStringLiteral("password: <redacted>")));
    EXPECT_TRUE(text.contains(QStringLiteral("Authorization: <redacted>")));
    EXPECT_TRUE(text.contains(QStringLiteral("AppToken: <redacted>")));
    EXPECT_TRUE(text.contains(QStringLiteral("uri: \"sip:1001dev@pbx.example.net\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("X-Line: visible")));
    EXPECT_TRUE(text.contains(QStringLiteral("dtmfMode: DtmfMode.RFC2833")));
    EXPECT_EQ(
        toString(s.webSocketSettings),
        QStringLiteral("WebSocketSettings(extraHeaders: [Authorization: <redacted>, AppToken: <redacted>])"));
    // The register parameters can be printed alone, without the masking of the enclosing settings,
    // so their own text form is checked too.
    EXPECT_FALSE(s.registerParams.toString().contains(secrets.bearer));
}

TEST(CallStates, PrintAsTheirTypeAndName) {
    EXPECT_EQ(toString(CallStateEnum::CONFIRMED), QStringLiteral("CallStateEnum.CONFIRMED"));
    EXPECT_EQ(toString(RegistrationStateEnum::REGISTRATION_FAILED),
              QStringLiteral("RegistrationStateEnum.REGISTRATION_FAILED"));
    EXPECT_EQ(toString(DtmfMode::INFO), QStringLiteral("DtmfMode.INFO"));
    // An unknown name gives an empty optional, which compares unequal to the value, so a broken
    // round trip fails the check instead of throwing.
    for (CallStateEnum value :
         {CallStateEnum::NONE, CallStateEnum::CALL_INITIATION, CallStateEnum::STREAM, CallStateEnum::REFER})
        EXPECT_EQ(callStateFromName(nameOf(value)), value);
    EXPECT_FALSE(callStateFromName(QStringLiteral("RINGING")).has_value());

    // Audio, video and refer stay unset, which is why the expected text shows null for them.
    CallState state(CallStateEnum::ENDED);
    state.originator = QStringLiteral("remote");
    state.cause = ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("BYE"));
    state.stream = std::make_shared<MediaStream>(QStringLiteral("s1"));
    // The cause is spliced in from its own toString(), so this check fixes its place in the text
    // and not its format.
    EXPECT_EQ(
        state.toString(),
        QStringLiteral("CallState(state: CallStateEnum.ENDED, originator: remote, audio: null, video: null, "
                       "stream: MediaStream(s1), cause: ") +
            state.cause->toString() + QStringLiteral(", refer: null)"));
}

} // namespace
} // namespace calvoro::sip
