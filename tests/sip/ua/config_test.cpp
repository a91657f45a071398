/*
 * Checks how load() turns a caller's Settings record into the agent's own, and what a new record
 * and its text form contain. A typical test takes validSource(), changes a field or two, calls
 * load(source, destination) and then looks at the destination, at the ConfigurationError and at
 * the captured log. The mandatory parameters are checked first, in the order sockets, uri,
 * transport_type, and the first bad one throws before an optional one is looked at. A bad optional
 * value does not throw; the destination simply keeps its default. A LogCapture has to exist before
 * load() runs, since the log lines are part of what is checked.
 */
#include "sip/ua/config.h"

#include "base/errors.h"
#include "base/log.h"
#include "sip/grammar/uri.h"
#include "sip/message/configuration_error.h"

#include "support/fake_socket.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace calvoro;
using namespace calvoro;
using namespace calvoro::sip;
using calvoro::sip::testing::FakeSocket;

namespace {

// Short form for the tables below. It also takes pointers held in a case, which QStringLiteral
// cannot, as that needs a literal.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// The URI by which validSource()'s only socket is known. The same text appears in the expected
// error for a null socket and in the text form of the settings.
const QString kSocketUri = QStringLiteral("sip:127.0.0.1:8089;transport=wss");
const QString kUuid = QStringLiteral("8f0e3c2a-5b1d-4c7e-9a3f-0123456789ab");

// A caller's record that loads: one socket, a URI with a user, a transport.
Settings validSource() {
    Settings s;
    s.sockets.push_back(std::make_shared<FakeSocket>(kSocketUri));
    // The URI is given as text, as a caller would. load() has to parse it, and the tests read the
    // result through uriValue().
    s.uri = q("sip:alice@example.com");
    s.transport_type = TransportType::WS;
    return s;
}

QString uriText(const std::shared_ptr<URI>& uri) {
    return uri ? uri->toString() : q("<none>");
}

} // namespace

// ---------------------------------------------------------------------------
// Mandatory parameters

struct MandatoryCase {
    const char* name;
    // Applied to a record that would load, so what the case changes is the only cause of the
    // failure.
    std::function<void(Settings&)> change;
    const char* message;      // the ConfigurationError's text
    const char* lastChecked;  // the last "Check mandatory parameter" line before the failure
    // The texts in the table include the arrow and the final dot. "=> uri." therefore matches the
    // check of uri but not the one of contact_uri.
    const char* neverChecked; // a parameter whose check must not run (nullptr: none)
};

// gtest prints a parameter through this operator; the functions in the struct would otherwise show
// up as raw bytes.
std::ostream& operator<<(std::ostream& os, const MandatoryCase& c) {
    return os << c.name;
}

class ConfigMandatory : public ::testing::TestWithParam<MandatoryCase> {};

TEST_P(ConfigMandatory, FailsWithItsMessageAndLogsIt) {
    const MandatoryCase& c = GetParam();
    Settings source = validSource();
    c.change(source);
    Settings destination;

    // Created just before load(), so the lines searched below come from this one call.
    LogCapture log;
    try {
        load(source, destination);
        // FAIL() records a failure and returns; it throws nothing that the catch block below could
        // take for the expected error.
        FAIL() << "load accepted the record";
    } catch (const ConfigurationError& error) {
        EXPECT_EQ(error.message(), q(c.message));
    }

    // Both lines are looked for anywhere in the log, and the flags are checked after the loop, so
    // a missing line is reported once and with the whole log.
    bool failureLogged = false;
    bool lastCheckedLogged = false;
    for (const LogLine& line : log.lines()) {
        // The failure has to be logged at critical level with the same text that the exception
        // carries.
        if (line.type == QtCriticalMsg && line.message == q("Failed to load config: ") + q(c.message))
            failureLogged = true;
        // This routine line is at debug level and names the parameter at which load() stopped.
        if (line.type == QtDebugMsg &&
            line.message == q("Check mandatory parameter => ") + q(c.lastChecked) + ".")
            lastCheckedLogged = true;
        if (c.neverChecked) {
            EXPECT_FALSE(line.message.contains(q(c.neverChecked))) << line.message.toStdString();
        }
        // No optional check runs once a mandatory one failed.
        EXPECT_FALSE(line.message.startsWith(q("Check optional parameter"))) << line.message.toStdString();
    }
    EXPECT_TRUE(failureLogged) << log.text().toStdString();
    EXPECT_TRUE(lastCheckedLogged) << log.text().toStdString();
}

// There are two forms of message. A value that could be read but is not acceptable is quoted:
// "example.com" first gets its scheme and is then refused for lack of a user, so the text shows
// "sip:example.com". An absent or unparsable value gives "Missing parameter". A null socket shows
// as null in the printed list. NoTransportType has no neverChecked entry, as no mandatory check
// follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigMandatory,
    ::testing::Values(
        MandatoryCase{"NoSockets", [](Settings& s) { s.sockets.clear(); },
                      "Invalid value [] for parameter \"sockets\"", "sockets", "=> uri."},
        MandatoryCase{"NullSocketInTheList", [](Settings& s) { s.sockets.push_back(nullptr); },
                      "Invalid value [\"sip:127.0.0.1:8089;transport=wss\",null] for parameter \"sockets\"",
                      "sockets", "=> uri."},
        // The first failing check wins.
        MandatoryCase{"NoSocketsAndNoUri",
                      [](Settings& s) {
                          s.sockets.clear();
                          // monostate is the empty alternative of the URI setting, meaning that
                          // the caller gave none. The sockets are reported all the same, because
                          // they are checked before it.
                          s.uri = std::monostate{};
                      },
                      "Invalid value [] for parameter \"sockets\"", "sockets", "=> uri."},
        MandatoryCase{"NoUri", [](Settings& s) { s.uri = std::monostate{}; }, "Missing parameter: uri", "uri",
                      "=> transport_type."},
        MandatoryCase{"UriWithoutUser", [](Settings& s) { s.uri = q("example.com"); },
                      "Invalid value \"sip:example.com\" for parameter \"uri\"", "uri", "=> transport_type."},
        MandatoryCase{"UriWithSchemeWithoutUser",
                      [](Settings& s) { s.uri = q("SIP:example.com;transport=ws"); },
                      "Invalid value \"sip:example.com;transport=ws\" for parameter \"uri\"", "uri",
                      "=> transport_type."},
        // A text that is no URI at all carries no value: the missing form.
        MandatoryCase{"UriThatDoesNotParse", [](Settings& s) { s.uri = q("alice@"); },
                      "Missing parameter: uri", "uri", "=> transport_type."},
        MandatoryCase{"UriWithTrailingGarbage", [](Settings& s) { s.uri = q("alice@example.com bob"); },
                      "Missing parameter: uri", "uri", "=> transport_type."},
        MandatoryCase{"NoTransportType", [](Settings& s) { s.transport_type.reset(); },
                      "Missing parameter: transport type", "transport_type", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct UriCase {
    const char* input;
    // The URI as it is written back after the load, with the scheme in lower case.
    const char* loaded;
};

TEST(ConfigLoad, GivesTheUriASipSchemeOnlyWhenItHasNone) {
    // Only the first entry lacks a scheme and gets "sip:" in front. "SIP:" and "Sip:" must be
    // recognized as a scheme in spite of their capitals and not get a second one. Port and
    // parameters are kept.
    for (const UriCase& c :
         {UriCase{"alice@example.com", "sip:alice@example.com"},
          UriCase{"sip:alice@example.com", "sip:alice@example.com"},
          UriCase{"SIP:alice@example.com", "sip:alice@example.com"},
          UriCase{"Sip:alice@example.com:5070;transport=ws", "sip:alice@example.com:5070;transport=ws"}}) {
        // Each round starts from fresh records, so a URI loaded earlier cannot make a later round
        // pass.
        Settings source = validSource();
        source.uri = q(c.input);
        Settings destination;
        ASSERT_NO_THROW(load(source, destination)) << c.input;
        EXPECT_EQ(uriText(destination.uriValue()), q(c.loaded)) << c.input;
    }
}

TEST(ConfigLoad, CopiesTheMandatoryParametersAndLogsEveryCheckInOrder) {
    Settings source = validSource();
    // A second socket with another transport shows that the whole list is copied and keeps its
    // order.
    source.sockets.push_back(std::make_shared<FakeSocket>(q("sip:10.0.0.2:5060;transport=tcp"), q("TCP")));
    source.transport_type = TransportType::TCP;
    Settings destination;
    LogCapture log;
    load(source, destination);

    ASSERT_EQ(destination.sockets.size(), 2u);
    // Comparing shared pointers compares addresses: the destination holds the caller's own socket
    // objects, not copies of them.
    EXPECT_EQ(destination.sockets[0], source.sockets[0]);
    EXPECT_EQ(destination.sockets[1], source.sockets[1]);
    EXPECT_EQ(destination.transport_type, TransportType::TCP);
    // Fatal, because the next line dereferences the URI.
    ASSERT_TRUE(destination.uriValue());
    EXPECT_EQ(destination.uriValue()->user(), q("alice"));

    QStringList expected;
    for (const char* name : {"sockets", "uri", "transport_type"})
        expected << q("Check mandatory parameter => ") + name + ".";
    // The order here is the order of the checks in load(), and the lists are compared as a whole.
    // A parameter added to load() with such a line needs its name at the same place here. The
    // names are the logged ones: the field register_ appears as "register", and t1_ms has no line.
    for (const char* name : {"authorization_user",
                             "user_agent",
                             "connection_recovery_max_interval",
                             "connection_recovery_min_interval",
                             "registration_retry_base_time",
                             "contact_uri",
                             "display_name",
                             "instance_id",
                             "no_answer_timeout",
                             "session_timers",
                             "session_timers_refresh_method",
                             "password",
                             "realm",
                             "ha1",
                             "register",
                             "register_expires",
                             "registrar_server",
                             "register_extra_headers",
                             "register_extra_contact_uri_params",
                             "use_preloaded_route",
                             "dtmf_mode",
                             "ice_gathering_timeout"})
        expected << q("Check optional parameter => ") + name + ".";
    QStringList checks;
    for (const LogLine& line : log.lines()) {
        // Other lines that load() may write are passed over, so only the checks count for the
        // comparison.
        if (!line.message.startsWith(q("Check "))) continue;
        checks << line.message;
        EXPECT_EQ(line.category, q("calvoro.sip.ua"));
        // Routine checks are debug lines, mandatory and optional alike.
        EXPECT_EQ(line.type, QtDebugMsg) << line.message.toStdString();
    }
    // One comparison catches a missing, repeated, additional or misplaced check.
    EXPECT_EQ(checks, expected);
}

// ---------------------------------------------------------------------------
// Optional parameters: copied when valid, ignored otherwise

struct OptionalCase {
    const char* name;
    // Sets a single parameter, or a few related ones, on a record that would load without them.
    std::function<void(Settings&)> change;
    // Receives the destination after the load. That was a new record before, so a value that
    // load() ignored shows up as the default.
    std::function<void(const Settings&)> expect;
};

std::ostream& operator<<(std::ostream& os, const OptionalCase& c) {
    return os << c.name;
}

class ConfigOptional : public ::testing::TestWithParam<OptionalCase> {};

TEST_P(ConfigOptional, CopiesOrKeepsTheDefault) {
    const OptionalCase& c = GetParam();
    Settings source = validSource();
    c.change(source);
    Settings destination;
    // An unusable optional value must not stop the load, unlike a mandatory one.
    ASSERT_NO_THROW(load(source, destination));
    c.expect(destination);
}

// The numbers tested at zero or below keep their default, and so does an absent register_expires.
// A t1_ms of 40'000'000 fits an int, but 64 times that, the usual SIP transaction timeout, is
// 2'560'000'000 and exceeds the int maximum of 2'147'483'647. Texts must match from beginning to
// end: an instance_id with one digit too many is ignored, while its "uuid:" prefix is removed in
// either case. In authorization_user a quote needs a backslash before it, and a backslash cannot
// stand last.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigOptional,
    ::testing::Values(
        // register_expires
        OptionalCase{"RegisterExpiresZeroKeeps600", [](Settings& s) { s.register_expires = 0; },
                     [](const Settings& d) { EXPECT_EQ(d.register_expires, 600); }},
        OptionalCase{"RegisterExpiresAbsentKeeps600", [](Settings& s) { s.register_expires.reset(); },
                     [](const Settings& d) { EXPECT_EQ(d.register_expires, 600); }},
        OptionalCase{"RegisterExpiresNegativeKeeps600", [](Settings& s) { s.register_expires = -30; },
                     [](const Settings& d) { EXPECT_EQ(d.register_expires, 600); }},
        OptionalCase{"RegisterExpiresPositiveCopied", [](Settings& s) { s.register_expires = 10; },
                     [](const Settings& d) { EXPECT_EQ(d.register_expires, 10); }},
        // no_answer_timeout
        OptionalCase{"NoAnswerTimeoutZeroKeeps60", [](Settings& s) { s.no_answer_timeout = 0; },
                     [](const Settings& d) { EXPECT_EQ(d.no_answer_timeout, 60); }},
        OptionalCase{"NoAnswerTimeoutNegativeKeeps60", [](Settings& s) { s.no_answer_timeout = -1; },
                     [](const Settings& d) { EXPECT_EQ(d.no_answer_timeout, 60); }},
        OptionalCase{"NoAnswerTimeoutPositiveCopied", [](Settings& s) { s.no_answer_timeout = 25; },
                     [](const Settings& d) { EXPECT_EQ(d.no_answer_timeout, 25); }},
        // t1_ms
        OptionalCase{"T1ZeroKeeps500", [](Settings& s) { s.t1_ms = 0; },
                     [](const Settings& d) { EXPECT_EQ(d.t1_ms, 500); }},
        OptionalCase{"T1NegativeKeeps500", [](Settings& s) { s.t1_ms = -100; },
                     [](const Settings& d) { EXPECT_EQ(d.t1_ms, 500); }},
        OptionalCase{"T1BeyondAnIntTimerKeeps500", [](Settings& s) { s.t1_ms = 40'000'000; },
                     [](const Settings& d) { EXPECT_EQ(d.t1_ms, 500); }},
        OptionalCase{"T1PositiveCopied", [](Settings& s) { s.t1_ms = 100; },
                     [](const Settings& d) { EXPECT_EQ(d.t1_ms, 100); }},
        // session_timers_refresh_method
        OptionalCase{
            "RefreshByByeIgnored", [](Settings& s) { s.session_timers_refresh_method = SipMethod::BYE; },
            [](const Settings& d) { EXPECT_EQ(d.session_timers_refresh_method, SipMethod::UPDATE); }},
        OptionalCase{
            "RefreshByInviteCopied", [](Settings& s) { s.session_timers_refresh_method = SipMethod::INVITE; },
            [](const Settings& d) { EXPECT_EQ(d.session_timers_refresh_method, SipMethod::INVITE); }},
        // instance_id
        OptionalCase{"InstanceIdUpperCasePrefixRemoved",
                     [](Settings& s) { s.instance_id = q("UUID:") + kUuid; },
                     [](const Settings& d) { EXPECT_EQ(d.instance_id, kUuid); }},
        OptionalCase{"InstanceIdLowerCasePrefixRemoved",
                     [](Settings& s) { s.instance_id = q("uuid:") + kUuid; },
                     [](const Settings& d) { EXPECT_EQ(d.instance_id, kUuid); }},
        OptionalCase{
            "InstanceIdWithoutPrefixCopied",
            [](Settings& s) { s.instance_id = q("8F0E3C2A-5B1D-4C7E-9A3F-0123456789AB"); },
            [](const Settings& d) { EXPECT_EQ(d.instance_id, q("8F0E3C2A-5B1D-4C7E-9A3F-0123456789AB")); }},
        OptionalCase{"InstanceIdNotAUuidIgnored", [](Settings& s) { s.instance_id = q("my-phone"); },
                     [](const Settings& d) { EXPECT_FALSE(d.instance_id.has_value()); }},
        OptionalCase{"InstanceIdShortGroupIgnored",
                     [](Settings& s) { s.instance_id = q("8f0e3c2a-5b1d-4c7e-9a3f-0123456789a"); },
                     [](const Settings& d) { EXPECT_FALSE(d.instance_id.has_value()); }},
        // A valid beginning is not enough: the rest would go into every REGISTER.
        OptionalCase{"InstanceIdWithTrailingTextIgnored",
                     [](Settings& s) { s.instance_id = kUuid + q(">\r\nX-Injected: 1"); },
                     [](const Settings& d) { EXPECT_FALSE(d.instance_id.has_value()); }},
        OptionalCase{"InstanceIdWithExtraDigitIgnored", [](Settings& s) { s.instance_id = kUuid + q("c"); },
                     [](const Settings& d) { EXPECT_FALSE(d.instance_id.has_value()); }},
        // registrar_server
        OptionalCase{"RegistrarBareHostGetsScheme",
                     [](Settings& s) { s.registrar_server = q("registrar.example.com"); },
                     [](const Settings& d) {
                         // Like uri, the registrar may come without a scheme:
                         // "registrar.example.com" gets "sip:" before it is parsed. A registrar
                         // with a user part is ignored, though, whereas uri requires one.
                         EXPECT_EQ(uriText(d.registrarServerValue()), q("sip:registrar.example.com"));
                     }},
        OptionalCase{"RegistrarUpperCaseSchemeKept",
                     [](Settings& s) { s.registrar_server = q("SIP:registrar.example.com:5080"); },
                     [](const Settings& d) {
                         // The capital scheme is recognized, so none is added; the text form
                         // writes it in lower case and keeps the port.
                         EXPECT_EQ(uriText(d.registrarServerValue()), q("sip:registrar.example.com:5080"));
                     }},
        OptionalCase{"RegistrarWithUserIgnored",
                     [](Settings& s) { s.registrar_server = q("sip:bob@registrar.example.com"); },
                     [](const Settings& d) { EXPECT_FALSE(d.registrarServerValue()); }},
        OptionalCase{"RegistrarNotAUriIgnored",
                     [](Settings& s) { s.registrar_server = q("registrar example"); },
                     [](const Settings& d) { EXPECT_FALSE(d.registrarServerValue()); }},
        // contact_uri
        OptionalCase{"ContactSipUriParsed",
                     [](Settings& s) { s.contact_uri = q("sip:alice@10.0.0.5:5060;transport=ws"); },
                     [](const Settings& d) {
                         EXPECT_EQ(uriText(d.contactUriValue()), q("sip:alice@10.0.0.5:5060;transport=ws"));
                     }},
        OptionalCase{"ContactTelUriIgnored", [](Settings& s) { s.contact_uri = q("tel:+15551234567"); },
                     [](const Settings& d) { EXPECT_FALSE(d.contactUriValue()); }},
        OptionalCase{"ContactWithoutSchemeIgnored", [](Settings& s) { s.contact_uri = q("alice@10.0.0.5"); },
                     [](const Settings& d) { EXPECT_FALSE(d.contactUriValue()); }},
        OptionalCase{"ContactWithTrailingTextIgnored",
                     [](Settings& s) { s.contact_uri = q("sip:alice@10.0.0.5>;evil"); },
                     [](const Settings& d) { EXPECT_FALSE(d.contactUriValue()); }},
        // authorization_user
        OptionalCase{"AuthorizationUserCopied", [](Settings& s) { s.authorization_user = q("1001"); },
                     [](const Settings& d) { EXPECT_EQ(d.authorization_user, q("1001")); }},
        OptionalCase{"AuthorizationUserWithEscapedQuoteCopied",
                     [](Settings& s) { s.authorization_user = q("a\\\"b"); },
                     [](const Settings& d) { EXPECT_EQ(d.authorization_user, q("a\\\"b")); }},
        OptionalCase{"AuthorizationUserWithBareQuoteIgnored",
                     [](Settings& s) { s.authorization_user = q("a\", response=\"0"); },
                     [](const Settings& d) { EXPECT_FALSE(d.authorization_user.has_value()); }},
        OptionalCase{"AuthorizationUserWithLineBreakIgnored",
                     [](Settings& s) { s.authorization_user = q("a\r\n b"); },
                     [](const Settings& d) { EXPECT_FALSE(d.authorization_user.has_value()); }},
        OptionalCase{"AuthorizationUserWithTrailingBackslashIgnored",
                     [](Settings& s) { s.authorization_user = q("a\\"); },
                     [](const Settings& d) { EXPECT_FALSE(d.authorization_user.has_value()); }},
        // plain copies
        OptionalCase{"CredentialsAndIdentityCopied",
                     [](Settings& s) {
                         // These four are taken over as they are, and the checks below compare
                         // them with the same texts.
                         s.password = q("pw");
                         s.realm = q("example.com");
                         s.ha1 = q("0123456789abcdef0123456789abcdef");
                         s.display_name = q("Alice A.");
                     },
                     [](const Settings& d) {
                         EXPECT_EQ(d.password, q("pw"));
                         EXPECT_EQ(d.realm, q("example.com"));
                         EXPECT_EQ(d.ha1, q("0123456789abcdef0123456789abcdef"));
                         EXPECT_EQ(d.display_name, q("Alice A."));
                     }},
        OptionalCase{"RegisterFalseCopied", [](Settings& s) { s.register_ = false; },
                     [](const Settings& d) { EXPECT_EQ(d.register_, false); }},
        OptionalCase{"RegisterAbsentKeepsTrue", [](Settings& s) { s.register_.reset(); },
                     [](const Settings& d) { EXPECT_EQ(d.register_, true); }},
        OptionalCase{"RegistrationExtrasCopied",
                     [](Settings& s) {
                         s.register_extra_headers = QStringList{q("X-Device: desk")};
                         // A parameter without a value is given as nullopt, as "ob" is here. It
                         // has to remain distinct from one with an empty text after the copy.
                         s.register_extra_contact_uri_params =
                             ContactUriParams{{q("pn-prid"), q("abc")}, {q("ob"), std::nullopt}};
                     },
                     [](const Settings& d) {
                         EXPECT_EQ(d.register_extra_headers, QStringList{q("X-Device: desk")});
                         // Fatal, because the optional is dereferenced in the next check.
                         ASSERT_TRUE(d.register_extra_contact_uri_params);
                         EXPECT_EQ(*d.register_extra_contact_uri_params,
                                   (ContactUriParams{{q("pn-prid"), q("abc")}, {q("ob"), std::nullopt}}));
                     }},
        OptionalCase{"UnconditionalCopies",
                     [](Settings& s) {
                         // These fields are copied without a condition, so each one is set here
                         // and must reach the destination unchanged.
                         s.user_agent = q("Calvoro/9");
                         s.connection_recovery_max_interval = 12;
                         s.connection_recovery_min_interval = 1;
                         s.session_timers = false;
                         s.dtmf_mode = DtmfMode::RFC2833;
                         s.ice_gathering_timeout = 900;
                     },
                     [](const Settings& d) {
                         EXPECT_EQ(d.user_agent, q("Calvoro/9"));
                         EXPECT_EQ(d.connection_recovery_max_interval, 12);
                         EXPECT_EQ(d.connection_recovery_min_interval, 1);
                         EXPECT_FALSE(d.session_timers);
                         EXPECT_EQ(d.dtmf_mode, DtmfMode::RFC2833);
                         EXPECT_EQ(d.ice_gathering_timeout, 900);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Defaults

TEST(Settings, NewRecordsHaveTheDefaultsAndAFreshViaHost) {
    // Two records are needed, because the host name must differ from one record to the next.
    const Settings a;
    const Settings b;
    for (const Settings* s : {&a, &b}) {
        EXPECT_TRUE(s->via_host.endsWith(q(".invalid"))) << s->via_host.toStdString();
        // Twelve generated characters followed by ".invalid", which has eight: 20 in all. That
        // top-level domain is reserved and never resolves, so the name cannot meet a real host.
        EXPECT_EQ(s->via_host.size(), 12 + 8);
        EXPECT_FALSE(s->user_agent.isEmpty());
    }
    // The host is generated for each record. Were it a constant, two agents with default settings
    // would present the same Via host.
    EXPECT_NE(a.via_host, b.via_host);
    // The optional cases above expect these same numbers when a value is ignored, so a changed
    // default has to be changed there too.
    EXPECT_EQ(a.no_answer_timeout, 60);
    EXPECT_EQ(a.t1_ms, 500);
    EXPECT_EQ(a.register_expires, 600);
    EXPECT_EQ(a.register_, true);
    EXPECT_EQ(a.session_timers_refresh_method, SipMethod::UPDATE);
    // The three mandatory parameters have no default, so load() refuses a new record until the
    // caller fills them in.
    EXPECT_TRUE(a.sockets.empty());
    EXPECT_FALSE(a.transport_type.has_value());
    EXPECT_FALSE(a.uriValue());
}

TEST(Settings, ParsedUriOnlyForAParsedSetting) {
    // An empty setting gives a null pointer, not an error.
    EXPECT_FALSE(Settings::parsedUri(UriSetting{}));
    // Text is not parsed on the way: a caller that needs a URI object has to load the record first
    // or parse the text itself.
    EXPECT_FALSE(Settings::parsedUri(UriSetting{q("sip:alice@example.com")}));
    const auto uri = URI::parse(q("sip:alice@example.com"));
    // The pointers are compared, so the URI handed back is the very object stored in the setting
    // and not a second parse of it.
    EXPECT_EQ(Settings::parsedUri(UriSetting{uri}), uri);
}

// ---------------------------------------------------------------------------
// Secrets in the text forms

TEST(Settings, TextFormRedactsThePasswordAndHa1AndNamesSocketsByTheirUri) {
    // A distinctive text that occurs nowhere else in the record, so a match in the output can only
    // come from a secret that was printed.
    const QString password = q("N0t-In-Any-Log!");
    const QString ha1 = q("5f4dcc3b5aa765d61d8327deb882cf99");
    Settings source = validSource();
    source.password = password;
    source.ha1 = ha1;
    // The password is also placed inside the URI. Hiding the password field alone would not keep
    // it out of the text form.
    source.uri = q("sip:alice:") + password + q("@example.com");
    // The third place for the password is a header value. The second header is harmless and serves
    // to show that it stays readable.
    source.register_extra_headers = QStringList{q("Authorization: Bearer ") + password, q("X-Device: desk")};

    const QString text = source.toString();
    EXPECT_FALSE(text.contains(password)) << text.toStdString();
    EXPECT_FALSE(text.contains(ha1)) << text.toStdString();
    // The field is still listed with a marker, so a reader can see that a password is set without
    // seeing which.
    EXPECT_TRUE(text.contains(q("\"password\":\"<redacted>\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(q("\"ha1\":\"<redacted>\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(q("\"sockets\":[\"sip:127.0.0.1:8089;transport=wss\"]"))) << text.toStdString();
    // Redaction works per header: the Authorization line loses its value, while this one is shown
    // in full.
    EXPECT_TRUE(text.contains(q("X-Device: desk"))) << text.toStdString();

    // The agent's own copy after the load, with parsed URIs.
    Settings destination;
    // load() logs on its own account, so its lines are searched for the same secrets as the text
    // forms.
    LogCapture log;
    load(source, destination);
    const QString loaded = destination.toString();
    EXPECT_FALSE(loaded.contains(password)) << loaded.toStdString();
    EXPECT_FALSE(loaded.contains(ha1)) << loaded.toStdString();
    // After the load the setting holds a parsed URI, and its text form leaves out the password
    // between user and host.
    EXPECT_TRUE(loaded.contains(q("\"uri\":\"sip:alice@example.com\""))) << loaded.toStdString();
    EXPECT_FALSE(log.contains(password));
    EXPECT_FALSE(log.contains(ha1));
}

TEST(Settings, TextFormShowsAnAbsentSecretAsNull) {
    const Settings s;
    const QString text = s.toString();
    // The null stands without quotation marks, which distinguishes a password that was never set
    // from the quoted "<redacted>" of one that was.
    EXPECT_TRUE(text.contains(q("\"password\":null"))) << text.toStdString();
    EXPECT_TRUE(text.contains(q("\"ha1\":null"))) << text.toStdString();
}

TEST(ConfigLoad, ErrorsAndTheirLogLinesCarryNoSecret) {
    const QString password = q("N0t-In-Any-Log!");
    const QString ha1 = q("5f4dcc3b5aa765d61d8327deb882cf99");
    // Each entry fails at another point. The null slot makes the error print the socket list, the
    // second URI does not parse, the third parses but has no user and so gets quoted in the error,
    // and the last one lacks the transport. All but the last two fields of the record are thus
    // covered while a password is present.
    const std::vector<std::function<void(Settings&)>> failures = {
        [](Settings& s) { s.sockets.push_back(nullptr); },
        [&](Settings& s) { s.uri = q("sip:") + password + q("@"); },
        [&](Settings& s) { s.uri = q("example.com;password=") + password; },
        [](Settings& s) { s.transport_type.reset(); },
    };
    for (const auto& fail : failures) {
        Settings source = validSource();
        source.password = password;
        source.ha1 = ha1;
        // This socket's own URI contains the password. When the null slot makes load() print the
        // list, the error would reveal it unless socket URIs are redacted as well.
        source.sockets.insert(
            source.sockets.begin(),
            std::make_shared<FakeSocket>(q("sip:alice:") + password + q("@10.0.0.1;transport=ws")));
        // Applied last, on top of a record that already holds the secrets, so the error is built
        // while they are there to leak.
        fail(source);
        Settings destination;
        LogCapture log;
        try {
            load(source, destination);
            ADD_FAILURE() << "load accepted the record";
        } catch (const ConfigurationError& error) {
            EXPECT_FALSE(error.message().contains(password)) << error.message().toStdString();
            EXPECT_FALSE(error.message().contains(ha1)) << error.message().toStdString();
        }
        // The failure must have been logged; otherwise the two searches below would pass on a log
        // with nothing in it.
        EXPECT_TRUE(log.contains(q("Failed to load config: ")));
        EXPECT_FALSE(log.contains(password)) << log.text().toStdString();
        EXPECT_FALSE(log.contains(ha1)) << log.text().toStdString();
    }
}

TEST(SocketsToString, ListsEachSocketsUriWithNullForAnEmptySlot) {
    // The empty slot sits between two sockets, to show that it keeps its place in the list.
    const std::vector<std::shared_ptr<SIPUASocketInterface>> sockets = {
        std::make_shared<FakeSocket>(q("sip:a.example.com;transport=wss")), nullptr,
        std::make_shared<FakeSocket>(q("sip:b.example.com:5060;transport=tcp"), q("TCP"))};
    // A socket is written as its URI in quotation marks and an empty slot as a bare null, the form
    // that the error about the sockets parameter embeds.
    EXPECT_EQ(socketsToString(sockets),
              q("[\"sip:a.example.com;transport=wss\",null,\"sip:b.example.com:5060;transport=tcp\"]"));
    // An empty list gives "[]", which is the value quoted in the error for a record without
    // sockets.
    EXPECT_EQ(socketsToString({}), q("[]"));
}
