/*
 * Pins down how EventManager stores and calls listeners: by exact event class, in registration
 * order, over a copy of the list, with a throwing listener isolated from the rest. Most tests
 * register lambdas under a key, which is an address with an optional number, then emit and compare
 * the names that the listeners recorded. The ownership tests destroy owners, buses and even the
 * emitting manager at awkward moments to show who must outlive whom. The last tests cover what a
 * call event keeps of its session, the text of an ErrorCause and the call site in a log line.
 */
#include "sip/event_manager/error_cause.h"
#include "sip/event_manager/event_manager.h"
#include "sip/rtc_session/call_events.h"
#include "sip/rtc_session/refer_events.h"
#include "sip/rtc_session/session_events.h"
#include "sip/transaction/transaction_events.h"
#include "sip/ua/ua_events.h"

#include "base/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace calvoro;
using namespace calvoro;
using namespace calvoro::sip;

namespace {

// Records which listener heard which event, in order.
struct Journal {
    std::vector<std::string> calls;
    // The callback holds the journal by raw pointer and the name as an unowned C string, so the
    // journal must stay in place while listeners can run, and names should be string literals.
    // Copies of the callback write to the same journal, which the handler-copying test relies on.
    std::function<void(const EventCallFailed&)> record(const char* name) {
        return [this, name](const EventCallFailed&) { calls.push_back(name); };
    }
};

// Only the addresses are used as keys; the values are never read.
int keyA, keyB, keyC; // distinct owner addresses

} // namespace

TEST(EventManager, DeliversByTheExactClassOnly) {
    EventManager bus;
    int base = 0, failed = 0, ended = 0;
    // The three registrations share one key without replacing each other, because a key only has
    // to be unique within one event class.
    bus.on<CallEvent>(&keyA, [&](const CallEvent&) { ++base; });
    bus.on<EventCallFailed>(&keyA, [&](const EventCallFailed& e) {
        ++failed;
        EXPECT_EQ(e.originator, QStringLiteral("remote"));
        // ASSERT_TRUE leaves just this lambda, not the test. It keeps the next line from reading
        // an empty optional.
        ASSERT_TRUE(e.cause.has_value());
        EXPECT_EQ(e.cause->status_code, 486);
    });
    bus.on<EventCallEnded>(&keyA, [&](const EventCallEnded&) { ++ended; });

    bus.emit(EventCallFailed({}, QStringLiteral("call-1tag"), QStringLiteral("remote"),
                             ErrorCause(486, QStringLiteral("Busy"), QStringLiteral("Busy Here"))));
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(base, 0) << "a listener for the base class never hears a derived event";
    EXPECT_EQ(ended, 0);

    // A class that never had a listener: nothing happens.
    bus.emit(EventCallConfirmed());
    bus.emit(EventSocketConnected());
    // The sum is still the 1 from the failed call, so neither of the two unheard events reached a
    // listener of another class.
    EXPECT_EQ(failed + base + ended, 1);
}

TEST(EventManager, CallsListenersInRegistrationOrderAndMovesARegisteredKeyToTheEnd) {
    EventManager bus;
    Journal journal;
    bus.on<EventCallFailed>(&keyA, journal.record("a"));
    bus.on<EventCallFailed>(&keyB, journal.record("b"));
    bus.on<EventCallFailed>(&keyC, journal.record("c"));
    // After three registrations the list is a, b, c. Replacing keyA gives b, c, a2, and the key
    // {&keyB, 7} differs from plain &keyB, so b7 is appended and b stays.
    bus.on<EventCallFailed>(&keyA, journal.record("a2"));      // same key again: replaces and moves behind c
    bus.on<EventCallFailed>({&keyB, 7}, journal.record("b7")); // another listener of the same owner
    bus.emit(EventCallFailed());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"b", "c", "a2", "b7"}));
}

TEST(EventManager, DeliversToACopyOfTheList) {
    LogCapture capture; // the second delivery removes b again, which warns
    EventManager bus;
    Journal journal;
    // This listener changes the list that is being delivered. The first emit works on the copy a,
    // b, so b is still heard and c is not, while the stored list becomes a, c.
    bus.on<EventCallFailed>(&keyA, [&](const EventCallFailed&) {
        journal.calls.push_back("a");
        bus.remove<EventCallFailed>(&keyB);                  // still called in this delivery
        bus.on<EventCallFailed>(&keyC, journal.record("c")); // not called in this delivery
    });
    bus.on<EventCallFailed>(&keyB, journal.record("b"));
    bus.emit(EventCallFailed());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"a", "b"}));

    journal.calls.clear();
    // This delivery copies a, c. The first listener registers c again while it runs, yet c is
    // heard once, since the copy was taken before that.
    bus.emit(EventCallFailed());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"a", "c"}));
}

TEST(EventManager, AThrowingListenerIsLoggedAndIsolated) {
    EventManager bus;
    Journal journal;
    bus.on<EventCallFailed>(&keyA,
                            [](const EventCallFailed&) { throw std::runtime_error("listener broke"); });
    // An int is not a std::exception, so this needs a catch for everything else and has no message
    // text to log. That is why only the first line's text is compared at the end.
    bus.on<EventCallFailed>(&keyB, [](const EventCallFailed&) { throw 42; });
    bus.on<EventCallFailed>(&keyC, journal.record("c"));

    LogCapture capture;
    EXPECT_NO_THROW(bus.emit(EventCallFailed()));
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"c"}));

    const auto lines = capture.lines();
    // One line for each throwing listener. The assertion stops the test here on another count, so
    // lines[0] below exists.
    ASSERT_EQ(lines.size(), 2u);
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.type, QtCriticalMsg);
        EXPECT_EQ(line.category, QStringLiteral("calvoro.sip.ua"));
        EXPECT_TRUE(line.message.contains(QLatin1String("EventCallFailed"))) << line.message.toStdString();
        // The logger takes the caller's place from std::source_location.
        EXPECT_TRUE(line.file.endsWith(QLatin1String("event_manager.cpp"))) << line.file.toStdString();
        EXPECT_GT(line.line, 0);
    }
    EXPECT_TRUE(lines[0].message.contains(QLatin1String("listener broke")));
}

TEST(EventManager, RemovesAndReportsListeners) {
    EventManager bus;
    LogCapture capture;
    EXPECT_FALSE(bus.hasListeners<EventCallFailed>());

    // No list for the class yet: nothing to report.
    bus.remove<EventCallFailed>(&keyA);
    EXPECT_TRUE(capture.lines().empty());

    bus.on<EventCallFailed>(&keyA, [](const EventCallFailed&) {});
    EXPECT_TRUE(bus.hasListeners<EventCallFailed>());
    EXPECT_FALSE(bus.hasListeners<EventCallEnded>());

    // The class now has a list, with keyA in it, so a key that is not found is reported. The
    // earlier removal found no list and stayed silent.
    bus.remove<EventCallFailed>(&keyB); // not registered: a warning
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].type, QtWarningMsg);
    EXPECT_EQ(capture.lines()[0].message,
              QStringLiteral("Failed to remove any listeners for EventType EventCallFailed"));

    bus.remove<EventCallFailed>(&keyA);
    EXPECT_FALSE(bus.hasListeners<EventCallFailed>()) << "an emptied list has no listeners";
    // Still the one warning from before: a removal that finds its key logs nothing.
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(EventManager, RemovesEveryListenerOfAnOwnerAtOnce) {
    EventManager bus;
    Journal journal;
    // a ends owner b's life: b's later listener must not run, not even now.
    bus.on<EventCallFailed>(&keyA, [&](const EventCallFailed&) {
        journal.calls.push_back("a");
        // Unlike remove(), which leaves a running delivery as it is, removeListeners() also
        // reaches the copy being delivered. Both of b's later entries, b and b1, are skipped, and
        // c still runs.
        bus.removeListeners(&keyB);
    });
    bus.on<EventCallFailed>(&keyB, journal.record("b"));
    bus.on<EventCallFailed>({&keyB, 1}, journal.record("b1"));
    bus.on<EventCallEnded>(&keyB, [&](const EventCallEnded&) { journal.calls.push_back("ended"); });
    bus.on<EventCallFailed>(&keyC, journal.record("c"));

    bus.emit(EventCallFailed());
    // The owner's listener for this other class went in the same call, so nothing is added to the
    // journal.
    bus.emit(EventCallEnded());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(bus.hasListeners<EventCallEnded>());
}

namespace {

// A listener owner in the shape the stack uses: it captures itself by raw pointer
// and takes its listeners out when it goes.
class Owner {
public:
    // The counter lives outside the owner, so a test can still read it after the owner is gone.
    Owner(EventManager& bus, int& heard) : _bus(bus), _heard(heard) {
        _bus.on<EventCallFailed>(this, [this](const EventCallFailed&) { ++_heard; });
    }
    // Must run before the object goes, since the listener holds a raw this. It also uses the bus,
    // so the bus has to outlive an Owner.
    ~Owner() { _bus.removeListeners(this); }

private:
    EventManager& _bus;
    int& _heard;
};

// The same with a ListenerScope on a bus that may die first.
class ScopedOwner {
public:
    explicit ScopedOwner(int& heard) : _heard(heard) {}
    // May be called for several buses. The scope takes the place of an explicit key and of a
    // destructor that removes the listeners.
    void listen(EventManager& bus) {
        _scope.on<EventCallFailed>(bus, [this](const EventCallFailed&) { ++_heard; });
    }

private:
    int& _heard;
    // Declared last, so it is destroyed first, before the counter reference that its listeners
    // use.
    ListenerScope _scope{this};
};

} // namespace

TEST(EventManagerOwnership, TheBusKeepsNoOwnerAlive) {
    EventManager bus;
    int heard = 0;
    auto owner = std::make_shared<Owner>(bus, heard);
    // Observes the lifetime without extending it. A shared pointer captured by the listener would
    // keep this from expiring after the reset below.
    const std::weak_ptr<Owner> weak = owner;
    bus.emit(EventCallFailed());
    EXPECT_EQ(heard, 1);

    owner.reset();
    EXPECT_TRUE(weak.expired()) << "a registered listener must not keep its owner alive";
    bus.emit(EventCallFailed());
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(bus.hasListeners<EventCallFailed>());
}

TEST(EventManagerOwnership, AListenerScopeLeavesEveryBusStillAlive) {
    int heard = 0;
    auto first = std::make_unique<EventManager>();
    EventManager second;
    {
        auto owner = std::make_shared<ScopedOwner>(heard);
        const std::weak_ptr<ScopedOwner> weak = owner;
        owner->listen(*first);
        owner->listen(second);
        first->emit(EventCallFailed());
        second.emit(EventCallFailed());
        EXPECT_EQ(heard, 2);
        // The scope has been used with this bus, so the owner's destruction on the next line must
        // cope with one dead bus and still leave the living one.
        first.reset(); // the bus dies before the owner
        owner.reset();
        EXPECT_TRUE(weak.expired());
    }
    second.emit(EventCallFailed());
    EXPECT_EQ(heard, 2);
    EXPECT_FALSE(second.hasListeners<EventCallFailed>());
}

TEST(EventManager, AddAllEventHandlersCopiesListenersInOrder) {
    EventManager handlers;
    Journal journal;
    handlers.on<EventCallFailed>(&keyA, journal.record("a"));
    handlers.on<EventCallFailed>(&keyB, journal.record("b"));
    handlers.on<EventCallEnded>(&keyA, [&](const EventCallEnded&) { journal.calls.push_back("ended"); });

    EventManager session;
    // Registered before the copy, so c comes ahead of the copied a and b.
    session.on<EventCallFailed>(&keyC, journal.record("c"));
    session.addAllEventHandlers(handlers);
    session.emit(EventCallFailed());
    session.emit(EventCallEnded());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"c", "a", "b", "ended"}));

    // Adding a manager's handlers to itself changes nothing.
    journal.calls.clear();
    // Without special treatment each listener could be added again or move. The second run must
    // give c, a, b as before.
    session.addAllEventHandlers(session);
    session.emit(EventCallFailed());
    EXPECT_EQ(journal.calls, (std::vector<std::string>{"c", "a", "b"}));
}

TEST(EventManager, ListenersMayEmitReentrantly) {
    EventManager bus;
    std::vector<std::string> calls;
    bus.on<EventCallFailed>(&keyA, [&](const EventCallFailed&) {
        calls.push_back("failed");
        // A nested emit on the same bus; both deliveries must be complete when the outer emit
        // returns.
        bus.emit(EventCallEnded());
    });
    bus.on<EventCallEnded>(&keyA, [&](const EventCallEnded&) { calls.push_back("ended"); });
    bus.emit(EventCallFailed());
    EXPECT_EQ(calls, (std::vector<std::string>{"failed", "ended"}));
}

TEST(EventManager, AnEmitterEndedByItsListenerFinishesTheDelivery) {
    // A transaction's last state change makes the agent drop it; the listeners after
    // the agent's still hear the event.
    auto transaction = std::make_unique<EventManager>();
    std::vector<std::string> calls;
    transaction->on<EventStateChanged>(&keyA, [&](const EventStateChanged&) {
        calls.push_back("agent");
        // Destroys the manager while its own emit is still on the stack, so the rest of the
        // delivery may not depend on the object's members.
        transaction.reset();
    });
    transaction->on<EventStateChanged>(&keyB, [&](const EventStateChanged&) { calls.push_back("session"); });
    // Taken beforehand because the unique pointer is emptied during the call. It dangles once emit
    // returns and is not used again.
    EventManager* raw = transaction.get();
    raw->emit(EventStateChanged());
    EXPECT_EQ(calls, (std::vector<std::string>{"agent", "session"}));
    EXPECT_EQ(transaction, nullptr);
}

TEST(CallEvents, KeepTheSessionIdAndAWeakSession) {
    // The session type is opaque here: a handle that shares another object's life
    // shows what the event keeps.
    std::shared_ptr<RTCSession> session(std::make_shared<int>(0), static_cast<RTCSession*>(nullptr));
    const EventCallEnded event(
        session, QStringLiteral("abc123tag9"), QStringLiteral("local"),
        ErrorCause(200, QStringLiteral("Terminated"), QStringLiteral("Terminated by local")));
    EXPECT_EQ(event.id(), QStringLiteral("abc123tag9"));
    EXPECT_FALSE(event.session.expired());
    EXPECT_STREQ(event.typeName(), "EventCallEnded");
    // Drops the only owner of the shared int. The weak session expires by that ownership, even
    // though the stored pointer was null from the start.
    session.reset();
    EXPECT_TRUE(event.session.expired()) << "an event never keeps its session alive";
    EXPECT_EQ(event.id(), QStringLiteral("abc123tag9"));
}

TEST(ErrorCause, PrintsItsThreeValuesInTheFixedPattern) {
    // An absent value prints as null, while a code of 0 prints as [0], so the two stay
    // distinguishable.
    const struct {
        ErrorCause cause;
        const char* text;
    } cases[] = {
        {ErrorCause(0, QStringLiteral("disconnect"), QStringLiteral("close by local")),
         "Code: [0], Cause: disconnect, Reason: close by local"},
        {ErrorCause(std::nullopt, QStringLiteral("Terminated"), std::nullopt),
         "Code: [null], Cause: Terminated, Reason: null"},
        {ErrorCause(180), "Code: [180], Cause: null, Reason: null"},
        {ErrorCause(), "Code: [null], Cause: null, Reason: null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cause.toString(), QLatin1String(c.text));
}

TEST(LogCallSite, EveryLineNamesTheFileAndLineOfItsCaller) {
    LogCapture capture;
    // Keep this call and the expectedLine statement on adjacent lines: __LINE__ - 1 names the line
    // directly above it, so anything put between them breaks the comparison.
    Log::warning(logcat::ua(), QStringLiteral("call site"));
    const int expectedLine = __LINE__ - 1;
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].file.endsWith(QLatin1String("event_manager_test.cpp")))
        << lines[0].file.toStdString();
    EXPECT_EQ(lines[0].line, expectedLine);
}
