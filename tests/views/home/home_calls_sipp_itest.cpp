// Home and its call screen on the product's SIP stack, with sipp playing the exchange
// over TCP: the registrar and every party of the calls in one scenario. The peer
// connections are the scripted ones (sipp moves no media); their remote track gives
// the call its stream. The user's presses go to the real widgets: the question about
// a call that comes in beside live ones, and the transfer dialog.
#include "views/home/home_fixture.h"

#include "app/models/sip/sip_session.h"
#include "support/call_screen_presses.h"
#include "support/call_service_steps.h"
#include "support/fake_peer_connection.h"
#include "support/sipp_fixture.h"
#include "views/call/call_screen_widget.h"
#include "views/call/call_view.h"
#include "views/kit/dialog_card.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::HomeFixture;
using testing::SippFixture;

constexpr int kDeadline = 20000;

class HomeCallsSippTest : public HomeFixture {
protected:
    void SetUp() override {
        HomeFixture::SetUp();
        peers.gatherMode = sip::testing::FakePeerConnection::GatherMode::Auto;
    }
    void TearDown() override {
        if (calls) {
            auto cleared = testing::probe(calls->clearSipUA(true));
            waitFor([&] { return cleared.done(); });
        }
        if (sipp) sipp->stop();
        HomeFixture::TearDown();
    }
    // The stack keeps real time (its transactions and sipp's pace); home stays on
    // the fake clock.
    SipFacadeFactory facadeFactory() override {
        return [this](sip::CallLayerHooks& hooks) {
            return sipUaHelperFactory(timers,
                                      testing::sippFacadeServices(timers, peers, media, sipp->port()))(hooks);
        };
    }

    // sipp plays `scenario` as the exchange; home opens and its call service registers there.
    void start(const QString& scenario, int sippCalls) {
        sipp = std::make_unique<SippFixture>(scenario, 60);
        sipp->setCalls(sippCalls);
        ASSERT_TRUE(sipp->start()) << sipp->error().toStdString();
        signInWithAccount();
        open();
        ASSERT_TRUE(waitFor([&] { return testing::isRegistered(*calls); })) << diagnostics();
    }
    // Waits for `predicate`, running home's fake clock and the event loop meanwhile.
    bool waitFor(const std::function<bool()>& predicate) {
        return testing::waitUntil(
            [&] {
                settle();
                return predicate();
            },
            kDeadline);
    }
    std::string diagnostics() const { return sipp->diagnostics().toStdString(); }
    // How often the agent sent sipp this request method or response status line.
    qsizetype sent(const QString& startLine) const { return sipp->receivedStartLines().count(startLine); }
    SipCallPtr call(const QString& id) const { return calls->getCallByNotifId(id); }
    // The call's session is confirmed (its ACK came, or went).
    bool established(const QString& id) const {
        const SipCallPtr c = call(id);
        return c && c->session() && c->session()->status() == sip::RTCSession::STATUS_CONFIRMED;
    }
    // An incoming call that rings is answered from home, and confirmed by sipp's ACK.
    void answer(const QString& id) {
        ASSERT_TRUE(waitFor([&] { return call(id) != nullptr; })) << diagnostics();
        calls->answerCall(call(id));
        ASSERT_TRUE(waitFor([&] { return established(id); })) << diagnostics();
    }
    // Whether sipp answered each BYE the agent sent. sipp takes in all that a read
    // brings before it sends again: a message that comes before its answer went out
    // ends the scenario.
    bool byesAnswered() const {
        qsizetype answered = 0;
        for (const auto& message : sipp->messages())
            answered += !message.received && message.startLine().startsWith(QLatin1String("SIP/2.0 200")) &&
                        message.text.contains(QLatin1String(" BYE\r\n"));
        return answered == sent(QStringLiteral("BYE"));
    }
    // Whether an INVITE the agent sent contains `text`.
    bool sentInvite(const QString& text) const {
        for (const auto& message : sipp->messages())
            if (message.received && message.startLine().startsWith(QLatin1String("INVITE")) &&
                message.text.contains(text))
                return true;
        return false;
    }
    // Stops the call service; the un-REGISTER ends sipp's scenario, played whole.
    void expectScenarioDone() {
        ASSERT_TRUE(waitFor([&] { return byesAnswered(); })) << diagnostics();
        auto cleared = testing::probe(calls->clearSipUA(true));
        ASSERT_TRUE(waitFor([&] { return cleared.done(); }));
        ASSERT_TRUE(sipp->waitForExit(kDeadline)) << diagnostics();
        EXPECT_EQ(sipp->exitCode(), 0) << diagnostics();
    }

    CallScreenWidget* screen() const { return page->callView()->screen(); }
    HomeCallTile* tileOf(const QString& id) const {
        for (HomeCallTile* tile : page->rail()->tiles())
            if (tile->call() && tile->call()->id() == id) return tile;
        return nullptr;
    }
    // The dialog card on screen (a closed one may linger until deleted).
    DialogCard* shownCard() const {
        for (DialogCard* card : host->findChildren<DialogCard*>())
            if (card->isVisible()) return card;
        return nullptr;
    }
    // The concurrent call's question, once it asks about `name`.
    DialogCard* question(const QString& name) {
        DialogCard* card = nullptr;
        waitFor([&]() -> bool {
            card = shownCard();
            return card && card->textLabel()->text() == QStringLiteral("Answer call from ") + name;
        });
        return card;
    }
    void press(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // A press on the call screen's round button (above its caption).
    void press(CallButton kind) {
        testing::pressCallButton(*screen(), kind);
        settle();
    }
    // The transfer dialog of the displayed call, with `number` typed into its field.
    TransferDialogContent* openTransferDialog(const QString& number) {
        TransferDialogContent* content = testing::openTransferDialog(*screen(), number);
        settle();
        return content;
    }
    QPushButton* transferButton() const { return testing::transferButton(*screen()); }
    bool transferFailedShown(qsizetype times) const {
        return ui.snackBars.count(QStringLiteral("Transfer failed")) == times;
    }

    QtTimerService timers;
    sip::testing::FakePeerConnectionFactory peers{timers};
    sip::testing::FakeUserMedia media{timers};
    std::unique_ptr<SippFixture> sipp;
};

// One caller after the other while a call is live: Bob (no display name) is accepted
// holding Alice, Carol is closed, Dave is accepted ending Alice and Bob.
TEST_F(HomeCallsSippTest, ACallBesideLiveOnesIsAcceptedHoldingThemClosedOrAcceptedEndingThem) {
    start(QStringLiteral("registrar_concurrent_calls.xml"), 1);
    answer(QStringLiteral("conc-a"));

    DialogCard* card = question(QStringLiteral("Unknown device"));
    ASSERT_NE(card, nullptr) << diagnostics();
    EXPECT_EQ(sent(QStringLiteral("INVITE")), 0) << "Alice's call is untouched while the question is open";
    press(card->button(1));
    // sipp checked the sendonly offer to Alice and the SDP of Bob's 200.
    ASSERT_TRUE(waitFor([&] { return established(QStringLiteral("conc-b")); })) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("ACK")) == 1; })) << diagnostics();
    EXPECT_EQ(calls->displayedCall(), call(QStringLiteral("conc-b")));
    // Carol may already ring beside them, with a tile of her own.
    ASSERT_NE(tileOf(QStringLiteral("conc-a")), nullptr);
    ASSERT_NE(tileOf(QStringLiteral("conc-b")), nullptr);
    EXPECT_FALSE(tileOf(QStringLiteral("conc-a"))->isHighlighted());
    EXPECT_TRUE(tileOf(QStringLiteral("conc-b"))->isHighlighted());
    OtherCallRow* rowOfA = nullptr;
    for (OtherCallRow* row : screen()->otherCallRows())
        if (row->call() == call(QStringLiteral("conc-a"))) rowOfA = row;
    ASSERT_NE(rowOfA, nullptr);
    EXPECT_TRUE(rowOfA->held()) << "its button resumes";

    card = question(QStringLiteral("Carol"));
    ASSERT_NE(card, nullptr) << diagnostics();
    press(card->button(0));
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("SIP/2.0 603 Decline")) == 1; })) << diagnostics();
    EXPECT_EQ(call(QStringLiteral("conc-c")), nullptr);
    EXPECT_EQ(tileOf(QStringLiteral("conc-c")), nullptr);
    EXPECT_TRUE(established(QStringLiteral("conc-a")));

    card = question(QStringLiteral("Dave"));
    ASSERT_NE(card, nullptr) << diagnostics();
    // Both accept buttons pressed quickly: the first press answers, the second does
    // nothing (no hold reaches sipp, which would end its scenario).
    QTest::mouseClick(card->button(2), Qt::LeftButton);
    EXPECT_FALSE(card->button(1)->isEnabled());
    QTest::mouseClick(card->button(1), Qt::LeftButton);
    settle();
    ASSERT_TRUE(waitFor([&] { return established(QStringLiteral("conc-d")); })) << diagnostics();
    EXPECT_EQ(sent(QStringLiteral("BYE")), 2);
    ASSERT_TRUE(waitFor([&] { return calls->calls().size() == 1; })) << diagnostics();
    ASSERT_EQ(page->rail()->tiles().size(), 1u);
    EXPECT_EQ(page->rail()->tiles()[0]->call(), call(QStringLiteral("conc-d")));

    press(CallButton::hangup);
    ASSERT_TRUE(waitFor([&] { return sent(QStringLiteral("BYE")) == 3; })) << diagnostics();
    expectScenarioDone();
}

// Alice is transferred blind to 1003 and her call ends with the NOTIFY of success;
// Bob's transfers to 1004 fail, refused and then reported failed; Carol's call is
// transferred to 1005 through a consultation call, confirmed from its screen.
TEST_F(HomeCallsSippTest, BlindRefusedFailedAndSupervisedTransfers) {
    start(QStringLiteral("registrar_transferred_calls.xml"), 2);

    answer(QStringLiteral("tr-a"));
    TransferDialogContent* content = openTransferDialog(QStringLiteral("1003"));
    ASSERT_NE(content, nullptr);
    press(transferButton());
    ASSERT_TRUE(waitFor([&] { return call(QStringLiteral("tr-a")) == nullptr; })) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return sent(QStringLiteral("BYE")) == 1; })) << diagnostics();
    EXPECT_TRUE(ui.snackBars.isEmpty()) << ui.snackBars.join(',').toStdString();

    answer(QStringLiteral("tr-b"));
    ASSERT_NE(openTransferDialog(QStringLiteral("1004")), nullptr);
    press(transferButton());
    ASSERT_TRUE(waitFor([&] { return transferFailedShown(1); })) << diagnostics();
    ASSERT_NE(openTransferDialog(QStringLiteral("1004")), nullptr);
    press(transferButton());
    ASSERT_TRUE(waitFor([&] { return transferFailedShown(2); })) << diagnostics();
    EXPECT_TRUE(established(QStringLiteral("tr-b"))) << "the call goes on";
    press(CallButton::hangup);
    ASSERT_TRUE(waitFor([&] { return call(QStringLiteral("tr-b")) == nullptr; })) << diagnostics();

    answer(QStringLiteral("tr-c"));
    const SipCallPtr carol = call(QStringLiteral("tr-c"));
    content = openTransferDialog(QStringLiteral("1005"));
    ASSERT_NE(content, nullptr);
    press(content->supervisedTransferButton());
    // Carol is held, 1005 answers; the confirmation shows once its call streams.
    ASSERT_TRUE(waitFor([&] { return screen()->confirmTransferButton()->isVisibleTo(screen()); }))
        << diagnostics();
    const SipCallPtr consultation = calls->displayedCall();
    ASSERT_NE(consultation, carol);
    EXPECT_TRUE(waitFor([&] { return sentInvite(QStringLiteral("a=sendonly")); })) << "Carol is held";
    press(screen()->confirmTransferButton());
    // sipp checked the REFER's Replaces against the consultation's dialog; the NOTIFY
    // of success ends Carol's call.
    ASSERT_TRUE(waitFor([&] { return call(QStringLiteral("tr-c")) == nullptr; })) << diagnostics();
    // The consultation is left to the transferee; here the user ends it.
    ASSERT_EQ(calls->calls().size(), 1u);
    EXPECT_EQ(calls->displayedCall(), consultation);
    press(CallButton::hangup);
    ASSERT_TRUE(waitFor([&] { return calls->calls().empty(); })) << diagnostics();
    EXPECT_EQ(ui.snackBars.count(QStringLiteral("Transfer failed")), 2);
    expectScenarioDone();
}

} // namespace
} // namespace calvoro
