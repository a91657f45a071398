/*
 * Runs the voicemail controller's calls against a double of the exchange and checks what they
 * return, what was sent and what was stored. Two ways of signing in matter: signIn() alone is
 * enough to fetch the list, while the requests about a single message need the token in the stored
 * session, which signInStored() puts there. The fixture's exchange, store and ui keep their state
 * through a test, so later steps build on earlier ones, such as asking again for a message already
 * deleted.
 */
#include "app/controllers/voicemail/voicemail_controller.h"

#include "app/managers/storage/storage_keys.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "support/rest_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;
using testing::ExchangeDouble;
using testing::RestFixture;

class VoicemailControllerTest : public RestFixture {
protected:
    // Signs in and stores the SIP account too, so the stored session holds the token.
    void signInStored() {
        signIn();
        // signIn() alone leaves no token in the stored session, and
        // TheMessageRequestsNeedTheStoredSession relies on that difference.
        run(session->setSipAccount(SipAccount{u"pw"_s, u"1001"_s, u"Desk"_s}));
    }
};

// Four messages go in and three come out in their order, without the call counting as failed: an
// unreadable entry costs only itself.
TEST_F(VoicemailControllerTest, AListWithABadMessageKeepsTheOthersAndStoresThem) {
    exchange->voicemails = ExchangeDouble::fixtureArray(u"voicemails_mixed.json"_s);
    ASSERT_EQ(exchange->voicemails.size(), 4);
    signIn(); // the token only in the registered session
    const auto fetched = run(getVoicemailsResult());
    EXPECT_FALSE(fetched.failed);
    QStringList ids;
    for (const Voicemail& v : fetched.list)
        ids.append(v.msgid);
    EXPECT_EQ(ids, (QStringList{u"vm-2001-1"_s, u"vm-2001-3"_s, u"vm@2001.4"_s}));
    // The date stays as written.
    EXPECT_EQ(fetched.list[0].date, u"2024-05-01 11:00:00"_s);
    EXPECT_EQ(fetched.list[1].dateTime(), QDateTime(QDate(2024, 5, 2), QTime(7, 45), Qt::UTC));
    // The stored text is built from the parsed list, not copied from the answer, so the bad
    // message is not stored either.
    EXPECT_EQ(store.entries.value(storage_keys::kVoicemailHistory), voicemailsText(fetched.list));
    EXPECT_TRUE(
        store.entries.value(storage_keys::kVoicemailHistory)
            .startsWith(
                uR"([{"msgid":"vm-2001-1","msgtype":1,"date":"2024-05-01 11:00:00","msgnum":1,)"
                uR"("user":"1001","islistened":false,"title":"Rappel","mood":"neutral","duration":12,)"
                uR"("calleridnumber":"0612345678","calleridname":"Paul",)"
                uR"("transcription":"Bonjour, rappelez-moi."},)"_s));

    // After a restart the manager reads the stored messages back.
    VoicemailsManager restarted(*storage);
    // The list need not be filled when the constructor returns, so the test waits for it instead
    // of reading at once.
    ASSERT_TRUE(testing::waitUntil([&] { return restarted.voicemailList().size() == 3; }));
    EXPECT_EQ(restarted.voicemailList(), fetched.list);
}

TEST_F(VoicemailControllerTest, AFailedListIsToldApartAndKeepsTheStoredCopy) {
    // Nobody is signed in yet, so the call fails before anything is sent.
    EXPECT_TRUE(run(getVoicemailsResult()).failed);
    EXPECT_TRUE(exchange->requests().empty());
    signIn();
    store.entries.insert(storage_keys::kVoicemailHistory, u"[]"_s);
    exchange->failNext(u"/user/getVoicemailList"_s, ExchangeDouble::Answer::json(500, QByteArray("{}")));
    const auto refused = run(getVoicemailsResult());
    EXPECT_TRUE(refused.failed);
    EXPECT_EQ(ui.snackBars, QStringList{u"Une erreur est survenue. Veuillez réessayer."_s});
    exchange->failNext(u"/user/getVoicemailList"_s, ExchangeDouble::Answer::json(200, QByteArray("{}")));
    // getVoicemails() gives just a list, so a failed fetch and an empty mailbox look alike through
    // it. Callers that must tell them apart need getVoicemailsResult() and its failed flag.
    EXPECT_TRUE(run(getVoicemails()).isEmpty());
    EXPECT_EQ(store.entries.value(storage_keys::kVoicemailHistory), u"[]"_s);
    exchange->voicemails = QJsonArray();
    // failNext() covered the request before this one, so this fetch is answered normally: an empty
    // list with failed false.
    const auto empty = run(getVoicemailsResult());
    EXPECT_FALSE(empty.failed);
    EXPECT_TRUE(empty.list.isEmpty());
}

TEST_F(VoicemailControllerTest, TheMessageRequestsNeedTheStoredSession) {
    signIn(); // the registered session alone
    const QString id = u"vm-1001-1"_s;
    // Each call has its own way to say no: nullopt for the two that read, false for the two that
    // change something.
    EXPECT_EQ(run(getVoicemailInfo(id)), std::nullopt);
    EXPECT_EQ(run(getVoiceTranscription(id)), std::nullopt);
    EXPECT_FALSE(run(markVoicemailAsListened(id)));
    EXPECT_FALSE(run(deleteVoicemail(id)));
    EXPECT_TRUE(exchange->requests().empty());
    EXPECT_EQ(exchange->voicemails.size(), 2);
}

TEST_F(VoicemailControllerTest, TheMessageRequestsWithAStoredToken) {
    signInStored();
    const auto info = run(getVoicemailInfo(u"vm-1001-1"_s));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->title, u"Rappel"_s);
    const auto transcription = run(getVoiceTranscription(u"vm-1001-2"_s));
    ASSERT_TRUE(transcription.has_value());
    EXPECT_EQ(transcription->transcribe, u"Le colis est arrive."_s);
    EXPECT_TRUE(run(markVoicemailAsListened(u"vm-1001-1"_s)));
    // Read from the double's own data, so it shows that the change reached the exchange and was
    // not just assumed by the controller.
    EXPECT_TRUE(exchange->voicemails.at(0).toObject().value(u"islistened"_s).toBool());
    const auto marked = exchange->requestsTo(u"/user/markVoicemailAsListened/"_s);
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0].method, "POST");
    EXPECT_EQ(marked[0].body, "{}");
    EXPECT_TRUE(run(deleteVoicemail(u"vm-1001-1"_s)));
    const auto deleted = exchange->requestsTo(u"/user/deleteVoicemail/"_s);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].method, "DELETE");
    EXPECT_EQ(deleted[0].body, "{}");
    // The double starts with two messages, so one is left after the deletion.
    EXPECT_EQ(exchange->voicemails.size(), 1);
    // Gone now: every request of that message fails quietly.
    EXPECT_EQ(run(getVoicemailInfo(u"vm-1001-1"_s)), std::nullopt);
    EXPECT_FALSE(run(markVoicemailAsListened(u"vm-1001-1"_s)));
    EXPECT_FALSE(run(deleteVoicemail(u"vm-1001-1"_s)));
}

TEST_F(VoicemailControllerTest, AnIdGoesIntoItsRouteAsOneEncodedSegment) {
    exchange->voicemails = ExchangeDouble::fixtureArray(u"voicemails_mixed.json"_s);
    signInStored();
    const auto info = run(getVoicemailInfo(u"vm@2001.4"_s));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->msgid, u"vm@2001.4"_s);
    const auto sent = exchange->requestsTo(u"/user/getVoicemailInfo/"_s);
    ASSERT_EQ(sent.size(), 1u);
    // The raw path is compared, because a decoded one would look the same with or without
    // encoding. The "@" becomes %40, while the dots and the dash-free rest stay as they are.
    EXPECT_EQ(sent[0].rawPath, u"/api/v1/user/getVoicemailInfo/vm%402001.4"_s);
    EXPECT_TRUE(run(markVoicemailAsListened(u"vm@2001.4"_s)));
    EXPECT_EQ(exchange->requestsTo(u"/user/markVoicemailAsListened/"_s).at(0).rawPath,
              u"/api/v1/user/markVoicemailAsListened/vm%402001.4"_s);
}

TEST_F(VoicemailControllerTest, AnIdThatCannotBeOneSegmentSendsNothing) {
    signInStored();
    // Drops whatever signing in may have sent, so the last check sees just the requests of the
    // loop.
    exchange->clearRequests();
    // A slash would make two segments, "../getCdr" and ".." would climb to another route, and "?"
    // or "#" would start a query or a fragment. An empty id would leave the route without its last
    // segment, and an id with a space is refused as well.
    for (const QString& id : {u"a/b"_s, u"../getCdr"_s, u"a?b=1"_s, u"a#b"_s, u".."_s, QString(), u"a b"_s}) {
        EXPECT_EQ(run(getVoicemailInfo(id)), std::nullopt) << id.toStdString();
        EXPECT_EQ(run(getVoiceTranscription(id)), std::nullopt);
        EXPECT_FALSE(run(markVoicemailAsListened(id)));
        EXPECT_FALSE(run(deleteVoicemail(id)));
    }
    EXPECT_TRUE(exchange->requests().empty());
}

} // namespace
} // namespace calvoro
