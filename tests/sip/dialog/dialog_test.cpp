/*
 * Exercises Dialog from both sides of a call: creation and confirmation, request numbering,
 * refusal of out-of-order and crossing requests, moves of the remote target, reported outcomes,
 * and lookup by the agent. A test builds its dialog from a parsed INVITE or response, then either
 * feeds peer requests through the fake socket and checks the status lines sent against what
 * reached the recording owner, or sends requests itself and reads the wire and the recorded
 * events. The CSeq values matter: every dialog here starts from an INVITE numbered 10, and a peer
 * request numbered below the highest one seen is refused or dropped, unless it is the awaited ACK.
 */
#include "sip/dialog/dialog.h"

#include "sip/dialog/dialog_fixture.h"

#include "base/errors.h"

namespace calvoro::sip::testing {
namespace {

// Two distinct routes, so that a test can see the order of a route set and not just its size.
const QString kRouteA = QStringLiteral("<sip:p1.calvoro.test;lr>");
const QString kRouteB = QStringLiteral("<sip:p2.calvoro.test;lr>");
// Attached as a body to turn a request into an offer. The glare tests depend on whether a body is
// there, not on what it describes.
const QString kSdp = QStringLiteral("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=-\r\nt=0 0\r\n");

// Reads the number and method from the raw text, so the tests check what was really sent and not
// the dialog's own counter. It cuts the five characters of "CSeq:" and trims the rest, giving for
// example "11 BYE".
QString cseqOf(const QString& wire) {
    for (const QString& line : wire.split(QStringLiteral("\r\n")))
        if (line.startsWith(QLatin1String("CSeq:"))) return line.mid(5).trimmed();
    // A message without the header yields an empty string, which fails the caller's comparison
    // instead of crashing.
    return {};
}

// ---------------------------------------------------------------------------
// Creation

struct CreationCase {
    // Becomes the suffix of the generated test name, so it must be unique in its table and made of
    // letters, digits or underscores.
    const char* name;
    Dialog::Type type;
    int code; // UAC: the response's status
    // State handed to the constructor; nullopt leaves the choice to the dialog.
    std::optional<Dialog::State> given;
    Dialog::State state;
    // Expected order, which depends on the side: the message lists A before B, a UAS dialog keeps
    // A, B and a UAC dialog reverses them to B, A.
    QStringList routeSet;
};

// GoogleTest builds a new fixture for each row, so every case starts with an empty registry and
// can reuse the id (c1, a1, b1).
class DialogCreationTest : public DialogTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(DialogCreationTest, TakesStateRouteSetAndNumbersFromTheMessage) {
    const CreationCase& c = GetParam();
    // The same headers serve both sides, so any difference in the resulting route set comes from
    // the dialog type alone.
    const QStringList lines{QStringLiteral("Record-Route: ") + kRouteA,
                            QStringLiteral("Record-Route: ") + kRouteB,
                            QStringLiteral("Contact: <sip:bob@10.0.0.2;transport=ws>")};
    // The status code plays no part for a UAS dialog, because that one is built from bob's INVITE;
    // its rows carry 0 there.
    std::unique_ptr<Dialog> dialog =
        c.type == Dialog::Type::UAS ? uasDialog(lines, c.given) : uacDialog(c.code, lines, c.given);
    EXPECT_EQ(dialog->state(), c.state);
    EXPECT_EQ(dialog->route_set(), c.routeSet);
    EXPECT_EQ(dialog->id(), (Id{QStringLiteral("c1"), QStringLiteral("a1"), QStringLiteral("b1")}));
    // The text form joins call id, local tag and remote tag without separators, so it is not
    // unique. The registry test further down relies on this.
    EXPECT_EQ(dialog->id().toString(), QStringLiteral("c1a1b1"));
    EXPECT_EQ(dialog->remote_target()->toString(), QStringLiteral("sip:bob@10.0.0.2;transport=ws"));
    EXPECT_EQ(dialog->local_uri()->toString(), QStringLiteral("sip:alice@calvoro.test"));
    EXPECT_EQ(dialog->remote_uri()->toString(), QStringLiteral("sip:bob@calvoro.test"));
    // Here 10 is bob's number: it seeds the remote sequence and is also the number his ACK must
    // carry. Alice has sent nothing yet, so there is no local number until her first request.
    if (c.type == Dialog::Type::UAS) {
        EXPECT_EQ(dialog->remote_cseq(), 10);
        EXPECT_EQ(dialog->ack_cseq(), 10);
        EXPECT_FALSE(dialog->local_cseq());
    } else {
        // Here 10 is the number of alice's own INVITE, so it seeds the local sequence. Bob has
        // sent no request, which leaves the remote number unset and no ACK to wait for.
        EXPECT_EQ(dialog->local_cseq(), 10);
        EXPECT_FALSE(dialog->remote_cseq());
        EXPECT_FALSE(dialog->ack_cseq());
    }
    // Registered: a request of bob (From b1, To a1) finds it.
    EXPECT_EQ(ua->_findDialog(QStringLiteral("c1"), QStringLiteral("b1"), QStringLiteral("a1")),
              dialog.get());
    EXPECT_EQ(ua->dialogCount(), 1u);
}

// The UAC rows show the status deciding the state: 180 gives EARLY, 200 gives CONFIRMED. The UAS
// rows have no status to go by, so the state passed in counts, with CONFIRMED as the default.
INSTANTIATE_TEST_SUITE_P(Table, DialogCreationTest,
                         ::testing::Values(CreationCase{"UacFromProvisional",
                                                        Dialog::Type::UAC,
                                                        180,
                                                        std::nullopt,
                                                        Dialog::State::EARLY,
                                                        {kRouteB, kRouteA}},
                                           CreationCase{"UacFromFinal",
                                                        Dialog::Type::UAC,
                                                        200,
                                                        std::nullopt,
                                                        Dialog::State::CONFIRMED,
                                                        {kRouteB, kRouteA}},
                                           // A response's own status decides, not the caller.
                                           CreationCase{"UacStateGivenIsIgnored",
                                                        Dialog::Type::UAC,
                                                        200,
                                                        Dialog::State::EARLY,
                                                        Dialog::State::CONFIRMED,
                                                        {kRouteB, kRouteA}},
                                           CreationCase{"UasDefault",
                                                        Dialog::Type::UAS,
                                                        0,
                                                        std::nullopt,
                                                        Dialog::State::CONFIRMED,
                                                        {kRouteA, kRouteB}},
                                           CreationCase{"UasEarly",
                                                        Dialog::Type::UAS,
                                                        0,
                                                        Dialog::State::EARLY,
                                                        Dialog::State::EARLY,
                                                        {kRouteA, kRouteB}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers both ways of lacking a target: no Contact header at all, and the wildcard, which is
// present but names no address.
TEST_F(DialogTest, MessageWithoutContactMakesNoDialog) {
    for (const QStringList& lines : {QStringList{}, QStringList{QStringLiteral("Contact: *")}}) {
        // Caught by hand rather than with EXPECT_THROW, because the message text is compared too.
        // ADD_FAILURE is reached only if the constructor returns normally.
        try {
            uacDialog(200, lines);
            ADD_FAILURE() << "no TypeError";
        } catch (const TypeError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("unable to create a Dialog without Contact header field"));
        }
        EXPECT_THROW(uasDialog(lines), TypeError);
    }
    // Four constructions have thrown by now. None may leave an entry behind, since it would refer
    // to an object that was never completed.
    EXPECT_EQ(ua->dialogCount(), 0u);
}

TEST_F(DialogTest, ConfirmingAnEarlyUacDialogTakesRouteSetAndTargetOfTheFinalResponse) {
    std::unique_ptr<Dialog> dialog = uacDialog(
        183, {QStringLiteral("Record-Route: ") + kRouteA, QStringLiteral("Contact: <sip:bob@10.0.0.2>")});
    ASSERT_EQ(dialog->state(), Dialog::State::EARLY);
    dialog->update(parse<IncomingResponse>(peerResponse(200, QStringLiteral("OK"),
                                                        {QStringLiteral("Record-Route: ") + kRouteA,
                                                         QStringLiteral("Record-Route: ") + kRouteB,
                                                         QStringLiteral("Contact: <sip:bob@10.0.0.3>")})),
                   Dialog::Type::UAC);
    EXPECT_EQ(dialog->state(), Dialog::State::CONFIRMED);
    EXPECT_EQ(dialog->route_set(), (QStringList{kRouteB, kRouteA}));
    // The ACK and later requests go where the 2xx says.
    EXPECT_EQ(dialog->remote_target()->toString(), QStringLiteral("sip:bob@10.0.0.3"));
    // Sending shows that the new target and routes are used on the wire and not merely stored: the
    // target becomes the request URI, the route set the Route headers.
    dialog->sendRequest(SipMethod::ACK);
    EXPECT_EQ(lastRequest()->ruri->toString(), QStringLiteral("sip:bob@10.0.0.3"));
    EXPECT_EQ(lastRequest()->getHeaders(QStringLiteral("route")), (QStringList{kRouteB, kRouteA}));

    // A UAS dialog keeps what the INVITE said.
    std::unique_ptr<Dialog> uas =
        uasDialog({QStringLiteral("Record-Route: ") + kRouteA, QStringLiteral("Contact: <sip:bob@10.0.0.2>")},
                  Dialog::State::EARLY);
    uas->update(parse<IncomingRequest>(peerRequest(QStringLiteral("ACK"), 10,
                                                   {QStringLiteral("Record-Route: ") + kRouteB,
                                                    QStringLiteral("Contact: <sip:bob@10.0.0.3>")})),
                Dialog::Type::UAS);
    EXPECT_EQ(uas->state(), Dialog::State::CONFIRMED);
    EXPECT_EQ(uas->route_set(), QStringList{kRouteA});
    EXPECT_EQ(uas->remote_target()->toString(), QStringLiteral("sip:bob@10.0.0.2"));
}

// ---------------------------------------------------------------------------
// The local sequence number

TEST_F(DialogTest, UasDialogNumbersStartAtRandomAndOnlyRealRequestsAdvanceThem) {
    // Collects the first number of each dialog, to show below that they vary.
    QSet<qint64> firsts;
    for (int i = 0; i < 40; ++i) {
        // Scoped to the loop body, so each dialog is destroyed and leaves the registry before the
        // next one with the same id is created.
        std::unique_ptr<Dialog> dialog = uasDialog();
        dialog->sendRequest(SipMethod::INFO);
        const qint64 first = lastRequest()->cseq;
        EXPECT_GE(first, 1);
        EXPECT_LE(first, 10000);
        firsts.insert(first);
        // The numbering rules are the same for each dialog, so one pass through them is enough;
        // the other rounds only gather first numbers.
        if (i > 0) continue;

        // ACK and CANCEL refer to a request already sent and so repeat its number. If INFO drew
        // 500, both go out as 500 and the following BYE as 501.
        dialog->sendRequest(SipMethod::ACK);
        EXPECT_EQ(lastRequest()->cseq, first);
        dialog->sendRequest(SipMethod::CANCEL);
        EXPECT_EQ(lastRequest()->cseq, first);
        dialog->sendRequest(SipMethod::BYE);
        EXPECT_EQ(lastRequest()->cseq, first + 1);
        EXPECT_EQ(cseqOf(socket->sent.last()), QString::number(first + 1) + QStringLiteral(" BYE"));
        EXPECT_EQ(dialog->local_cseq(), first + 1);
    }
    // The threshold leaves room for chance repeats: 40 even draws from 1 to 10000 are very
    // unlikely to give fewer than 31 different values, while a fixed start would give 1.
    EXPECT_GT(firsts.size(), 30); // drawn, not fixed
}

// The INVITE was 10, so the BYE goes out as 11. The 407 makes it go out again as 12 with
// credentials, and the next request must take 13. If the dialog missed the resend, it would hand
// out 12 a second time.
TEST_F(DialogTest, ResendWithCredentialsAdvancesTheNumber) {
    std::unique_ptr<Dialog> dialog = uacDialog();
    OutcomeRecorder outcome;
    // The three options are extra headers, the event manager that hears the outcome, and the body.
    dialog->sendRequest(SipMethod::BYE, {{}, outcome.handlers, std::nullopt});
    EXPECT_EQ(cseqOf(socket->sent.last()), QStringLiteral("11 BYE"));
    answerLast(407, QStringLiteral("Proxy Authentication Required"),
               {QStringLiteral("Proxy-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n1\"")});
    EXPECT_EQ(cseqOf(socket->sent.last()), QStringLiteral("12 BYE"));
    EXPECT_TRUE(socket->sent.last().contains(QLatin1String("Proxy-Authorization: Digest")));
    EXPECT_EQ(dialog->local_cseq(), 12);
    // The event already carries the new number, which is how the test sees that renumbering comes
    // before the report. The 407 itself is not reported as an error.
    EXPECT_EQ(outcome.heard, QStringList{QStringLiteral("authenticated 12")});

    answerLast(200, QStringLiteral("OK"));
    EXPECT_EQ(outcome.heard,
              (QStringList{QStringLiteral("authenticated 12"), QStringLiteral("success 200")}));
    dialog->sendRequest(SipMethod::INFO);
    EXPECT_EQ(cseqOf(socket->sent.last()), QStringLiteral("13 INFO"));
}

// ---------------------------------------------------------------------------
// The remote sequence number

struct SequenceCase {
    const char* name;
    QString method;
    qint64 cseq;
    QStringList answers; // besides 100 Trying
    bool passed;         // reached the owner
    // The dialog's remote number after the request; it stays at 12 unless a higher request other
    // than an ACK arrives.
    qint64 remoteAfter;
};

class DialogSequenceTest : public DialogTest, public ::testing::WithParamInterface<SequenceCase> {};

// Every row starts with remote number 12 and the ACK for INVITE 10 still outstanding, then sends
// one request and checks three things: the answer, whether the owner saw it, and the number kept.
TEST_P(DialogSequenceTest, LowerNumbersAreRefused) {
    const SequenceCase& c = GetParam();
    std::unique_ptr<Dialog> dialog = uasDialog(); // INVITE 10, its ACK awaited
    // Lifts the remote number from 10 to 12 ahead of the ACK, so that the awaited ACK 10 is itself
    // a lower number and needs the exception.
    socket->receive(peerRequest(QStringLiteral("INFO"), 12));
    ASSERT_EQ(owner->received.size(), 1u);
    ASSERT_EQ(dialog->remote_cseq(), 12);

    // Taken after the INFO, so only messages caused by the request under test are counted.
    const qsizetype mark = socket->sent.size();
    socket->receive(peerRequest(c.method, c.cseq));
    EXPECT_EQ(answersSince(mark), c.answers);
    EXPECT_EQ(owner->received.size(), c.passed ? 2u : 1u);
    EXPECT_EQ(dialog->remote_cseq(), c.remoteAfter);
}

// A lower request gets a 500, but a lower ACK is dropped in silence, since SIP never answers an
// ACK. ACK 10 passes although 10 is below 12, because it matches the awaited number; ACK 9 matches
// nothing. An equal number is accepted, so only strictly lower ones are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogSequenceTest,
    ::testing::Values(
        SequenceCase{"LowerInfo", "INFO", 11, {QStringLiteral("500 Server Internal Error")}, false, 12},
        SequenceCase{"LowerBye", "BYE", 5, {QStringLiteral("500 Server Internal Error")}, false, 12},
        SequenceCase{"LowerAckOfTheAnsweredInvite", "ACK", 10, {}, true, 12},
        SequenceCase{"StaleAck", "ACK", 9, {}, false, 12},
        SequenceCase{"EqualInfo", "INFO", 12, {}, true, 12},
        SequenceCase{"HigherBye", "BYE", 13, {}, true, 13},
        // An ACK never moves the number on, or a stray one would block the dialog.
        SequenceCase{"HigherAck", "ACK", 40, {}, true, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// INFO 11 overtakes ACK 10, which still passes because it is awaited, and clears the wait. The
// repeat is then just a number below 11 and is dropped. INVITE 12 sets a new wait for 12.
TEST_F(DialogTest, AnAckIsAwaitedOnceAndAReinviteAwaitsItsOwn) {
    std::unique_ptr<Dialog> dialog = uasDialog();
    socket->receive(peerRequest(QStringLiteral("INFO"), 11));
    socket->receive(peerRequest(QStringLiteral("ACK"), 10)); // the awaited one, behind the INFO
    EXPECT_FALSE(dialog->ack_cseq());
    socket->receive(peerRequest(QStringLiteral("ACK"), 10)); // again: stale now
    // The INFO and the first ACK; the repeated ACK must not be counted.
    EXPECT_EQ(owner->received.size(), 2u);

    socket->receive(peerRequest(QStringLiteral("INVITE"), 12, {}, kSdp));
    EXPECT_EQ(dialog->ack_cseq(), 12);
    EXPECT_EQ(owner->received.size(), 3u);
}

// ---------------------------------------------------------------------------
// Glare

enum class Before {
    // The OwnOffer values stand for a re-INVITE sent by alice, and name how far bob has answered
    // it.
    OwnOfferPending,
    OwnOfferAnswered,
    OwnOfferChallenged,
    // The PeerOffer values stand for a re-INVITE from bob, and name what the owner has replied.
    PeerOfferPending,
    PeerOfferAccepted,
    PeerOfferRejected
};

struct GlareCase {
    const char* name;
    Before before;
    QString method;
    bool withBody;
    QString answer; // the status line's code and phrase; empty: passed to the owner
};

class DialogGlareTest : public DialogTest, public ::testing::WithParamInterface<GlareCase> {};

// Brings the dialog into the state named by the row, checks both pending flags, then lets one more
// request of bob arrive. A refused request must get exactly one answer and never reach the owner.
TEST_P(DialogGlareTest, CrossingOffersAreRefused) {
    const GlareCase& c = GetParam();
    std::unique_ptr<Dialog> dialog = uasDialog();
    // Settles the first INVITE, so that the offer set up below is the only open exchange.
    socket->receive(peerRequest(QStringLiteral("ACK"), 10));
    ASSERT_EQ(owner->received.size(), 1u);
    // No event manager is given, as these rows look at the pending flags and not at the outcome.
    const DialogRequestOptions offer{{QStringLiteral("Content-Type: application/sdp")}, nullptr, kSdp};

    switch (c.before) {
    case Before::OwnOfferPending:
        dialog->sendRequest(SipMethod::INVITE, offer);
        break;
    case Before::OwnOfferAnswered:
        dialog->sendRequest(SipMethod::INVITE, offer);
        answerLast(200, QStringLiteral("OK"), {QStringLiteral("Contact: <sip:bob@10.0.0.2>")});
        break;
    case Before::OwnOfferChallenged:
        // The offer sent again with credentials is still unanswered.
        dialog->sendRequest(SipMethod::INVITE, offer);
        answerLast(407, QStringLiteral("Proxy Authentication Required"),
                   {QStringLiteral("Proxy-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n1\"")});
        // Confirms that the resend has happened. Without it the row would test a finished offer
        // instead of one still waiting for its answer.
        ASSERT_TRUE(socket->sent.last().contains(QLatin1String("Proxy-Authorization")));
        break;
    case Before::PeerOfferPending:
    case Before::PeerOfferAccepted:
    case Before::PeerOfferRejected:
        // The owner has no onRequest here, so the re-INVITE stays unanswered until the test
        // replies itself.
        socket->receive(peerRequest(QStringLiteral("INVITE"), 11, {}, kSdp));
        ASSERT_EQ(owner->received.size(), 2u);
        EXPECT_TRUE(dialog->uas_pending());
        // Any final answer, acceptance or refusal, ends the peer's offer; the flag check below
        // expects uas_pending to be false after both 200 and 488.
        if (c.before == Before::PeerOfferAccepted)
            owner->received.back()->reply(200, std::nullopt,
                                          {QStringLiteral("Contact: <sip:alice@x.invalid>")});
        if (c.before == Before::PeerOfferRejected) owner->received.back()->reply(488);
        break;
    }
    EXPECT_EQ(dialog->uac_pending(),
              c.before == Before::OwnOfferPending || c.before == Before::OwnOfferChallenged);
    EXPECT_EQ(dialog->uas_pending(), c.before == Before::PeerOfferPending);

    const std::size_t before = owner->received.size();
    const qsizetype mark = socket->sent.size();
    // Number 20 is above all earlier ones (10 and 11), so a 500 here can only come from the
    // crossing offer and not from the sequence check, which answers with the same status line.
    socket->receive(peerRequest(c.method, 20, {}, c.withBody ? kSdp : QString()));
    const QStringList answers = answersSince(mark);
    if (c.answer.isEmpty()) {
        EXPECT_EQ(answers, QStringList{});
        EXPECT_EQ(owner->received.size(), before + 1);
        return;
    }
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0], c.answer);
    EXPECT_EQ(owner->received.size(), before);
}

// The answer tells whose offer is in the way: 491 for alice's own, 500 for an earlier one of bob.
// A re-INVITE is refused even without a body, whereas an UPDATE without one carries no offer and
// passes in either state.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogGlareTest,
    ::testing::Values(
        GlareCase{"ReinviteWhileOwnOfferPending", Before::OwnOfferPending, "INVITE", true,
                  "491 Request Pending"},
        GlareCase{"ReinviteWithoutBodyWhileOwnOfferPending", Before::OwnOfferPending, "INVITE", false,
                  "491 Request Pending"},
        GlareCase{"UpdateWhileOwnOfferPending", Before::OwnOfferPending, "UPDATE", true,
                  "491 Request Pending"},
        GlareCase{"UpdateWithoutBodyWhileOwnOfferPending", Before::OwnOfferPending, "UPDATE", false, ""},
        GlareCase{"ReinviteWhileOwnChallengedOfferPending", Before::OwnOfferChallenged, "INVITE", true,
                  "491 Request Pending"},
        GlareCase{"ReinviteAfterOwnOfferAnswered", Before::OwnOfferAnswered, "INVITE", true, ""},
        GlareCase{"ReinviteWhilePeerOfferPending", Before::PeerOfferPending, "INVITE", true,
                  "500 Server Internal Error"},
        GlareCase{"UpdateWhilePeerOfferPending", Before::PeerOfferPending, "UPDATE", true,
                  "500 Server Internal Error"},
        GlareCase{"UpdateWithoutBodyWhilePeerOfferPending", Before::PeerOfferPending, "UPDATE", false, ""},
        GlareCase{"ReinviteAfterPeerOfferAccepted", Before::PeerOfferAccepted, "INVITE", true, ""},
        GlareCase{"ReinviteAfterPeerOfferRejected", Before::PeerOfferRejected, "INVITE", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// INVITE 11 is never answered, so the 60 that follow all cross it. Their numbers climb from 12 to
// 71, which keeps the sequence check out of play.
TEST_F(DialogTest, CrossingOfferOfThePeerIsToldToRetryWithinTenSeconds) {
    std::unique_ptr<Dialog> dialog = uasDialog();
    socket->receive(peerRequest(QStringLiteral("INVITE"), 11, {}, kSdp));
    QSet<int> seen;
    for (int i = 0; i < 60; ++i) {
        socket->receive(peerRequest(QStringLiteral("INVITE"), 12 + i, {}, kSdp));
        const QString& wire = socket->sent.last();
        ASSERT_TRUE(wire.startsWith(QLatin1String("SIP/2.0 500 ")));
        // Matches a whole header line, with no blank after the colon, as the agent writes it.
        const QRegularExpression retry(QStringLiteral("\r\nRetry-After:(\\d+)\r\n"));
        const auto match = retry.match(wire);
        ASSERT_TRUE(match.hasMatch()) << wire.toStdString();
        const int seconds = match.captured(1).toInt();
        EXPECT_GE(seconds, 1);
        EXPECT_LE(seconds, 10);
        seen.insert(seconds);
    }
    // Shows that the delay is drawn afresh for each refusal; a constant would leave a single value
    // in the set.
    EXPECT_GT(seen.size(), 3);
    // Only INVITE 11 reached the owner; the refusals were sent by the dialog itself.
    EXPECT_EQ(owner->received.size(), 1u);
}

// ---------------------------------------------------------------------------
// The remote target

struct TargetCase {
    const char* name;
    QString method;
    bool withBody;
    int answer; // 0: none
    // True if the Contact of the request becomes the new target.
    bool changed;
};

class DialogTargetTest : public DialogTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(DialogTargetTest, TheTargetMovesOnlyWithAnAcceptedReinvite) {
    const TargetCase& c = GetParam();
    std::unique_ptr<Dialog> dialog = uasDialog();
    socket->receive(peerRequest(QStringLiteral("ACK"), 10));
    // Installed after the first ACK has been delivered. Replying inside the callback means the
    // request has its final answer by the time receive returns, so the target can be checked at
    // once.
    owner->onRequest = [&](const std::shared_ptr<IncomingRequest>& request) {
        if (c.answer && request->method != SipMethod::ACK)
            request->reply(c.answer, std::nullopt, {QStringLiteral("Contact: <sip:alice@x.invalid>")});
    };
    socket->receive(peerRequest(c.method, 11, {QStringLiteral("Contact: <sip:bob@10.0.0.7;transport=ws>")},
                                c.withBody ? kSdp : QString()));
    ASSERT_EQ(owner->received.size(), 2u);

    const QString expected =
        c.changed ? QStringLiteral("sip:bob@10.0.0.7;transport=ws") : QStringLiteral("sip:bob@10.0.0.2");
    EXPECT_EQ(dialog->remote_target()->toString(), expected);
    dialog->sendRequest(SipMethod::BYE);
    EXPECT_EQ(lastRequest()->ruri->toString(), expected);
}

// For a re-INVITE the target moves with a 200, with or without an offer, but not with a 488 or
// while no answer is given. An accepted UPDATE or INFO leaves it alone. NOTIFY moves it as well,
// despite the wording of the test name.
INSTANTIATE_TEST_SUITE_P(Table, DialogTargetTest,
                         ::testing::Values(TargetCase{"ReinviteAccepted", "INVITE", true, 200, true},
                                           TargetCase{"ReinviteWithoutOfferAccepted", "INVITE", false, 200,
                                                      true},
                                           TargetCase{"ReinviteRejected", "INVITE", true, 488, false},
                                           TargetCase{"ReinviteUnanswered", "INVITE", true, 0, false},
                                           TargetCase{"UpdateAccepted", "UPDATE", true, 200, false},
                                           TargetCase{"InfoAccepted", "INFO", false, 200, false},
                                           TargetCase{"NotifyAnswered", "NOTIFY", false, 200, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Outcomes of in-dialog requests

struct OutcomeCase {
    const char* name;
    QString method;
    int code; // 0: no answer before the time-out; -1: the connection drops
    // Names as OutcomeRecorder writes them, in order; exactly one final event is expected per row.
    QStringList heard;
};

class DialogOutcomeTest : public DialogTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Sends one request and ends it in one of three ways: a final response, silence until the
// time-out, or a lost connection. Each must reach the caller as a single event.
TEST_P(DialogOutcomeTest, ResponsesBecomeTheDialogEvents) {
    const OutcomeCase& c = GetParam();
    std::unique_ptr<Dialog> dialog = uacDialog();
    OutcomeRecorder outcome;
    // Any method name other than INVITE is sent as a BYE, so a row with a third method needs a
    // change here first.
    const SipMethod method = c.method == QLatin1String("INVITE") ? SipMethod::INVITE : SipMethod::BYE;
    dialog->sendRequest(method, {{}, outcome.handlers, std::nullopt});
    if (c.code > 0) {
        answerLast(180, QStringLiteral("Ringing"));
        EXPECT_EQ(outcome.heard, QStringList{}); // provisional responses are not reported
        answerLast(c.code, QStringLiteral("Reason"), {QStringLiteral("Contact: <sip:bob@10.0.0.2>")});
    } else if (c.code == 0) {
        // The test clock is moved past the time-out by hand, so the row does not really wait.
        clock.advance(32000 + 1);
    } else {
        socket->fail(1006, QStringLiteral("gone"));
    }
    EXPECT_EQ(outcome.heard, c.heard);
    // Holds for every ending, failures included; a flag left set would make the dialog refuse
    // bob's later offers with 491.
    EXPECT_FALSE(dialog->uac_pending());
}

// Responses fall into groups: 2xx is a success, 481 means that the peer no longer knows the
// dialog, and codes such as 491 and 603 are plain errors that keep their number. A 408 depends on
// the method, as the two rows below show.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogOutcomeTest,
    ::testing::Values(OutcomeCase{"ByeAnswered", "BYE", 200, {QStringLiteral("success 200")}},
                      OutcomeCase{"ReinviteAccepted", "INVITE", 202, {QStringLiteral("success 202")}},
                      OutcomeCase{"ByeNoDialog", "BYE", 481, {QStringLiteral("dialog error")}},
                      OutcomeCase{"ReinviteNoDialog", "INVITE", 481, {QStringLiteral("dialog error")}},
                      // A non-INVITE transaction reports a 408 as its own time-out.
                      OutcomeCase{"ByeTimedOutFarAway", "BYE", 408, {QStringLiteral("timeout")}},
                      OutcomeCase{"ReinviteTimedOutFarAway", "INVITE", 408, {QStringLiteral("dialog error")}},
                      OutcomeCase{"ReinviteGlare", "INVITE", 491, {QStringLiteral("error 491")}},
                      OutcomeCase{"ByeRefused", "BYE", 603, {QStringLiteral("error 603")}},
                      OutcomeCase{"ByeTimeout", "BYE", 0, {QStringLiteral("timeout")}},
                      OutcomeCase{"ReinviteTimeout", "INVITE", 0, {QStringLiteral("timeout")}},
                      OutcomeCase{"ByeConnectionLost", "BYE", -1, {QStringLiteral("transport error")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A session may drop its dialog right after sending BYE. The request must then finish without it,
// including the resend after a 407, which still moves from 11 to 12.
TEST_F(DialogTest, OutcomesStillReachTheCallerAfterTheDialogHasGone) {
    std::unique_ptr<Dialog> dialog = uacDialog();
    OutcomeRecorder outcome;
    dialog->sendRequest(SipMethod::BYE, {{}, outcome.handlers, std::nullopt});
    dialog->terminate();
    dialog.reset();
    answerLast(407, QStringLiteral("Proxy Authentication Required"),
               {QStringLiteral("Proxy-Authenticate: Digest realm=\"calvoro.test\", nonce=\"n1\"")});
    answerLast(200, QStringLiteral("OK"));
    EXPECT_EQ(outcome.heard,
              (QStringList{QStringLiteral("authenticated 12"), QStringLiteral("success 200")}));
}

// ---------------------------------------------------------------------------
// The agent's registry and routing

TEST_F(DialogTest, TheAgentKeysDialogsByTheWholeIdNotItsText) {
    // ("ab", "c", "d") and ("a", "bc", "d") join to the same text.
    auto first =
        std::make_unique<Dialog>(*ua, owner,
                                 parse<IncomingResponse>(peerResponse(
                                     200, QStringLiteral("OK"), {QStringLiteral("Contact: <sip:b@h1>")},
                                     QStringLiteral("ab"), QStringLiteral("d"), QStringLiteral("c"))),
                                 Dialog::Type::UAC);
    // The arguments after the headers are call id, To tag and From tag. For a caller the From tag
    // is the local one, so this id is (a, bc, d).
    auto second =
        std::make_unique<Dialog>(*ua, owner,
                                 parse<IncomingResponse>(peerResponse(
                                     200, QStringLiteral("OK"), {QStringLiteral("Contact: <sip:b@h2>")},
                                     QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("bc"))),
                                 Dialog::Type::UAC);
    ASSERT_EQ(first->id().toString(), second->id().toString());
    EXPECT_EQ(ua->dialogCount(), 2u);
    EXPECT_EQ(ua->_findDialog(QStringLiteral("ab"), QStringLiteral("d"), QStringLiteral("c")), first.get());
    EXPECT_EQ(ua->_findDialog(QStringLiteral("a"), QStringLiteral("d"), QStringLiteral("bc")), second.get());
    // Same tags as the line above in the other order: the lookup accepts either tag first and
    // still finds the same dialog.
    EXPECT_EQ(ua->_findDialog(QStringLiteral("a"), QStringLiteral("bc"), QStringLiteral("d")), second.get());
    EXPECT_EQ(ua->_findDialog(QStringLiteral("abc"), QStringLiteral("d"), QString()), nullptr);

    // Removes one entry only. An index by the joined text would have lost or mixed up the other
    // dialog.
    first->terminate();
    EXPECT_EQ(ua->_findDialog(QStringLiteral("ab"), QStringLiteral("d"), QStringLiteral("c")), nullptr);
    EXPECT_EQ(ua->dialogCount(), 1u);
    second.reset(); // dropped without terminate: it leaves the registry all the same
    EXPECT_EQ(ua->dialogCount(), 0u);
}

// Follows one dialog through the stages that decide routing: a matching id, a foreign id, an owner
// that is gone, and a terminated dialog.
TEST_F(DialogTest, TheAgentRoutesInDialogRequestsToTheirDialog) {
    std::unique_ptr<Dialog> dialog = uasDialog();
    socket->receive(peerRequest(QStringLiteral("BYE"), 11));
    ASSERT_EQ(owner->received.size(), 1u);
    EXPECT_EQ(owner->received[0]->method, SipMethod::BYE);

    // Another call, or other tags: no dialog.
    qsizetype mark = socket->sent.size();
    socket->receive(
        peerRequest(QStringLiteral("BYE"), 12, {}, {}, QStringLiteral("a1"), QStringLiteral("c2")));
    socket->receive(peerRequest(QStringLiteral("BYE"), 12, {}, {}, QStringLiteral("zz")));
    // Three unmatched requests but only two answers below, because an unmatched ACK is dropped
    // without a response.
    socket->receive(peerRequest(QStringLiteral("ACK"), 12, {}, {}, QStringLiteral("zz")));
    EXPECT_EQ(answersSince(mark), (QStringList{QStringLiteral("481 Call/Transaction Does Not Exist"),
                                               QStringLiteral("481 Call/Transaction Does Not Exist")}));
    EXPECT_EQ(owner->received.size(), 1u);

    // Its session gone, the dialog takes no request.
    owner.reset();
    mark = socket->sent.size();
    socket->receive(peerRequest(QStringLiteral("INFO"), 13));
    socket->receive(peerRequest(QStringLiteral("ACK"), 13));
    EXPECT_EQ(answersSince(mark), QStringList{QStringLiteral("481 Call/Transaction Does Not Exist")});
    // Nobody set the owner's ended flag; it is the destroyed owner that counts as ended. The
    // dialog therefore must not keep its owner alive.
    EXPECT_TRUE(dialog->ownerEnded());

    // Terminated: out of the registry.
    dialog->terminate();
    mark = socket->sent.size();
    // The Dialog object still exists at this point, but being out of the registry is enough for
    // the agent to answer 481.
    socket->receive(peerRequest(QStringLiteral("BYE"), 14));
    EXPECT_EQ(answersSince(mark), QStringList{QStringLiteral("481 Call/Transaction Does Not Exist")});
}

// Leaving the registry does not wear out the dialog: after registerAgain it still awaits ACK 10,
// so the ACK is both routed to it and passed on to the owner.
TEST_F(DialogTest, AKeptDialogEntersTheRegistryAgain) {
    std::unique_ptr<Dialog> dialog = uasDialog();
    dialog->terminate();
    EXPECT_FALSE(dialog->registered());
    dialog->registerAgain();
    EXPECT_TRUE(dialog->registered());
    socket->receive(peerRequest(QStringLiteral("ACK"), 10));
    ASSERT_EQ(owner->received.size(), 1u);
    // Destroyed without a second terminate, to show that the destructor also removes an entry made
    // by registerAgain.
    dialog.reset();
    EXPECT_EQ(ua->dialogCount(), 0u);
}

// Reverses the usual order of destruction. With the agent gone, ua() gives null and sending
// throws, while terminate and the destructor must still run, although there is no registry left to
// leave.
TEST_F(DialogTest, ADialogOutlivesItsAgentWithoutTouchingIt) {
    std::unique_ptr<Dialog> dialog = uasDialog();
    ua.reset();
    EXPECT_EQ(dialog->ua(), nullptr);
    EXPECT_THROW(dialog->sendRequest(SipMethod::BYE), InvalidStateError);
    dialog->terminate();
    dialog.reset();
}

} // namespace
} // namespace calvoro::sip::testing
