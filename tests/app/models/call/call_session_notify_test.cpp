/*
 * Checks what the call layer does with what the server sends outside a call: notifies, messages
 * and registration states. A test opens ports under the screens' names, has the scripted facade
 * report something, then runs the event loop and compares what the ports received, in order. The
 * table covers the event and body pairs; the single tests cover absent requests, ports without a
 * name, the snack bar and the registration signals.
 */
#include "app/models/call/call_session.h"

#include "call_session_fixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::CallSessionTest;
using testing::ScriptedSipFacade;

// The three screens' ports, open, recording what reaches them.
class NotifyTest : public CallSessionTest {
protected:
    void SetUp() override {
        CallSessionTest::SetUp();
        facade = &start();
    }
    // With registered false the port exists and listens but cannot be found by name, as for a
    // screen that has closed.
    void open(const QString& name, bool registered) {
        auto port = std::make_unique<ReceivePort>();
        port->listen([this, name](const PortMessage& m) {
            // Messages come in two shapes, keyed by "type" or by "event". Either is noted as port
            // name, space, value, for example "main_ui refreshCdr", so one list shows both the
            // target and the order across ports.
            received << name + QLatin1Char(' ') +
                            (m.contains("type") ? m.value("type").toString() : m.value("event").toString());
        });
        if (registered) PortRegistry::registerPortWithName(port->sendPort(), name);
        open_.push_back(std::move(port));
    }
    QStringList deliver() {
        // Posted messages reach the listeners only when the event loop runs, so received must be
        // read through here. The list is never cleared, and a second call returns the earlier
        // entries as well.
        QCoreApplication::processEvents();
        return received;
    }

    ScriptedSipFacade* facade = nullptr;
    std::vector<std::unique_ptr<ReceivePort>> open_;
    QStringList received;
};

struct NotifyCase {
    const char* name;
    std::optional<QString> event;
    std::optional<QString> body;
    QStringList expected;
};

// GoogleTest finds this function by its name and prints a failing case by its short name instead
// of its raw contents.
void PrintTo(const NotifyCase& c, std::ostream* os) {
    *os << c.name;
}

class NotifyTable : public NotifyTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(NotifyTable, EventAndBodyDecideThePortMessages) {
    // All three ports are open in each case, so a message sent to the wrong screen shows up as an
    // extra entry.
    open(ports::kMainUi, true);
    open(ports::kCallHistoryEvents, true);
    open(ports::kVoicemailEvents, true);
    facade->reportNotify(GetParam().event, GetParam().body);
    EXPECT_EQ(deliver(), GetParam().expected);
}

const QString kNew = QStringLiteral("Event_New_PbxVoicemail");
const QString kRefresh = QStringLiteral("Event_Refresh_PbxVoicemail");
const QString kCdr = QStringLiteral("Event_Refresh_CDR");

// A body is judged line by line. In NewSeveral, "msg_id:1" and "x_msg_id:3" count and "other:2"
// does not, which gives two messages: the key need only contain msg_id. The voicemail event needs
// a colon on the line, but the CDR event does not, as NewNoColon and CdrNoColon show. Each CDR
// line posts a pair, the history first and then the main screen, so two lines give four entries.
// The event name must match exactly: with ";id=1" appended it is ignored.
INSTANTIATE_TEST_SUITE_P(
    Bodies, NotifyTable,
    ::testing::Values(
        NotifyCase{"NewOneLine", kNew, "msg_id: 42", {"voicemail_events new_voicemail"}},
        NotifyCase{"NewTwoColons", kNew, "msg_id:  42 :extra", {"voicemail_events new_voicemail"}},
        NotifyCase{"NewSeveral",
                   kNew,
                   "msg_id:1\r\nother:2\r\nx_msg_id:3",
                   {"voicemail_events new_voicemail", "voicemail_events new_voicemail"}},
        NotifyCase{"NewNoColon", kNew, "msg_id", {}},
        NotifyCase{"NewNoMsgId", kNew, "id: 42\r\nmessage: 3", {}},
        NotifyCase{"RefreshVoicemail", kRefresh, "msg_id: 42", {"voicemail_events new_voicemail"}},
        NotifyCase{
            "CdrOneLine", kCdr, "msg_id: 42", {"call_history_events refresh_cdr", "main_ui refreshCdr"}},
        NotifyCase{"CdrNoColon", kCdr, "msg_id", {"call_history_events refresh_cdr", "main_ui refreshCdr"}},
        NotifyCase{"CdrSeveral",
                   kCdr,
                   "msg_id:1\r\nmsg_id:2",
                   {"call_history_events refresh_cdr", "main_ui refreshCdr",
                    "call_history_events refresh_cdr", "main_ui refreshCdr"}},
        NotifyCase{"CdrNoMsgId", kCdr, "count: 1", {}},
        NotifyCase{"OtherEvent", QStringLiteral("message-summary"), "msg_id: 42", {}},
        NotifyCase{"EventWithParameters", kNew + ";id=1", "msg_id: 42", {}},
        NotifyCase{"NoBody", kNew, std::nullopt, {}}, NotifyCase{"NoEvent", std::nullopt, "msg_id: 42", {}}));

TEST_F(NotifyTest, ANotifyWithoutRequestDoesNothing) {
    // The port is open and named, so an empty list means that nothing was posted.
    open(ports::kVoicemailEvents, true);
    facade->reportEmptyNotify();
    EXPECT_TRUE(deliver().isEmpty());
}

// A port that gave up its name (its screen closed) gets nothing: no message waits in
// a port nobody reads.
TEST_F(NotifyTest, PortsWithoutTheirNameGetNothing) {
    open(ports::kMainUi, false);
    open(ports::kCallHistoryEvents, false);
    open(ports::kVoicemailEvents, false);
    facade->reportNotify(kCdr, QStringLiteral("msg_id: 1"));
    // Both kinds of notify are sent, so that each of the three port names is looked up and found
    // missing.
    facade->reportNotify(kRefresh, QStringLiteral("msg_id: 1"));
    EXPECT_TRUE(deliver().isEmpty());
}

TEST_F(NotifyTest, WithoutAnyPortNothingIsPostedAndNothingFails) {
    facade->reportNotify(kCdr, QStringLiteral("msg_id: 1"));
    facade->reportNotify(kNew, QStringLiteral("msg_id: 1"));
    EXPECT_TRUE(deliver().isEmpty());
}

TEST_F(NotifyTest, AMessageShowsItsMapInTheSnackBar) {
    facade->reportMessage();
    EXPECT_EQ(ui.snackBars, QStringList{"New message : {}"});
    // With no navigator mounted there is nowhere to show the bar: the second message is dropped,
    // and the count stays at one.
    ui.navigatorMounted = false;
    facade->reportMessage();
    EXPECT_EQ(ui.snackBars.size(), 1);
}

TEST_F(NotifyTest, RegistrationIsStoredAndToldOnce) {
    int changes = 0;
    int registrations = 0;
    // Four signals share one counter, so a zero proves that none of them fired: a registration
    // must not make the call views refresh.
    for (auto signal : {&CallSession::callsChanged, &CallSession::displayedCallChanged,
                        &CallSession::callViewChanged, &CallSession::facadeChanged})
        QObject::connect(session, signal, [&] { ++changes; });
    QObject::connect(session, &CallSession::registrationChanged, [&] { ++registrations; });
    facade->reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    ASSERT_TRUE(session->registrationState());
    EXPECT_EQ(session->registrationState()->state, sip::RegistrationStateEnum::REGISTERED);
    EXPECT_EQ(changes, 0);
    // Its own fact is told, once.
    EXPECT_EQ(registrations, 1);
    // The same state reported again is no change, so the signal count stays at one.
    facade->reportRegistration(sip::RegistrationStateEnum::REGISTERED);
    EXPECT_EQ(registrations, 1);
}

} // namespace
} // namespace calvoro
