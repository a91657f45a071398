/*
 * Checks named message ports: a receive port takes a handler, its send port is registered under a
 * name, and postToPort reports by its return value whether anyone holds that name. Delivery waits
 * for the Qt event loop, so the tests run processEvents() between posting and counting. The table
 * of names is shared by the whole process.
 */
#include "app/ports/ports.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

class PortsTest : public ::testing::Test {
protected:
    // Names live in static state, so one left behind by an earlier test would make
    // registerPortWithName refuse it here.
    void SetUp() override { PortRegistry::clear(); }
    void TearDown() override { PortRegistry::clear(); }
};

TEST_F(PortsTest, MessagesArriveInPostingOrderAfterTheSendersStep) {
    ReceivePort port;
    QStringList received;
    port.listen([&](const PortMessage& m) { received << m.value("n").toString(); });
    ASSERT_TRUE(PortRegistry::registerPortWithName(port.sendPort(), "main_ui"));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(postToPort("main_ui", {{"n", QString::number(i)}}));
    // No handler has run yet: the five messages wait for processEvents() below.
    EXPECT_TRUE(received.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList({"0", "1", "2", "3", "4"}));
}

TEST_F(PortsTest, ANameIsTakenOnceAndCanBeRemoved) {
    ReceivePort a, b;
    EXPECT_TRUE(PortRegistry::registerPortWithName(a.sendPort(), "voicemail_events"));
    EXPECT_FALSE(PortRegistry::registerPortWithName(b.sendPort(), "voicemail_events"));
    EXPECT_EQ(PortRegistry::lookupPortByName("voicemail_events"), a.sendPort());
    EXPECT_TRUE(PortRegistry::removePortNameMapping("voicemail_events"));
    EXPECT_EQ(PortRegistry::lookupPortByName("voicemail_events"), std::nullopt);
    EXPECT_FALSE(PortRegistry::removePortNameMapping("voicemail_events"));
}

TEST_F(PortsTest, AMessageForANameNobodyHoldsIsDroppedAndToldSo) {
    const PortMessage refresh{{"type", "refresh_cdr"}};
    EXPECT_FALSE(postToPort("call_history_events", refresh));
    int received = 0;
    {
        // The history list opens and registers its port, then closes.
        ReceivePort history;
        history.listen([&](const PortMessage&) { ++received; });
        PortRegistry::registerPortWithName(history.sendPort(), "call_history_events");
        PortRegistry::removePortNameMapping("call_history_events");
        history.close();
    }
    EXPECT_FALSE(postToPort("call_history_events", refresh));
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0);
}

TEST_F(PortsTest, AClosedPortDropsWhatIsPendingAndAThrowingHandlerStopsNothing) {
    ReceivePort port;
    int received = 0;
    port.listen([&](const PortMessage& m) {
        ++received;
        if (m.value("throw").toBool()) throw std::runtime_error("handler failed");
    });
    port.sendPort().send({{"throw", true}});
    port.sendPort().send({{"throw", false}});
    QCoreApplication::processEvents();
    // The handler counts before it throws, and the exception from the first message does not keep
    // the second from arriving.
    EXPECT_EQ(received, 2);
    // Queued but not yet delivered when close() runs, so the count stays at 2 after the event loop
    // turns.
    port.sendPort().send({});
    port.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 2);
    EXPECT_FALSE(port.sendPort().isOpen());
}

} // namespace
} // namespace calvoro
