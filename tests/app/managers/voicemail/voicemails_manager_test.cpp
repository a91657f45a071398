/*
 * Exercises the voicemail list held in memory together with its copy in secure storage, then the
 * JSON form of single records. Building a VoicemailsManager already starts a read of the stored
 * list, so the tests run the fake clock before they go on. Setting or updating the list writes it
 * back through the same storage.
 */
#include "app/managers/voicemail/voicemails_manager.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "support/fake_clock.h"
#include "support/memory_secure_store.h"
#include "support/task_probe.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;

// Every field has a fixed value, so two messages made with equal arguments compare equal; the list
// comparisons below rely on that.
Voicemail message(const QString& id, bool listened = false) {
    Voicemail v;
    v.msgid = id;
    v.msgtype = 1;
    v.date = u"2024-05-01T11:00:00"_s;
    v.msgnum = 1;
    v.user = u"1001"_s;
    v.islistened = listened;
    v.title = u"Rappel"_s;
    v.mood = u"neutral"_s;
    v.duration = 5;
    v.calleridnumber = u"0612"_s;
    v.calleridname = u"Paul"_s;
    v.transcription = u"..."_s;
    return v;
}

class VoicemailsManagerTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves just this helper, not the test that called it, and it requires the
    // helper to return void.
    void finish(QCoro::Task<>&& task) {
        auto running = testing::probe(std::move(task));
        clock.runDue();
        ASSERT_TRUE(testing::waitUntil([&] { return running.done(); }));
    }

    testing::MemorySecureStore store;
    sip::testing::FakeClock clock;
    SecureStorageManager storage{store, clock};
};

TEST_F(VoicemailsManagerTest, UpdatingReplacesTheFirstMatchAndAlwaysRewritesTheStoredList) {
    VoicemailsManager manager(storage);
    clock.runDue();
    finish(manager.setVoicemailList({message(u"a"_s), message(u"b"_s), message(u"b"_s)}));
    QSignalSpy changed(&manager, &VoicemailsManager::changed);

    // Planted behind the manager's back: an update for an unknown id changes nothing in memory and
    // sends no signal, but it still rewrites the store, which replaces this text.
    store.entries.insert(storage_keys::kVoicemailHistory, u"stale"_s);
    finish(manager.updateVoicemail(message(u"unknown"_s, true)));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(manager.voicemailList(), (QList<Voicemail>{message(u"a"_s), message(u"b"_s), message(u"b"_s)}));
    EXPECT_EQ(store.entries.value(storage_keys::kVoicemailHistory), voicemailsText(manager.voicemailList()));

    finish(manager.updateVoicemail(message(u"b"_s, true)));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(manager.voicemailList()[1].islistened);
    EXPECT_FALSE(manager.voicemailList()[2].islistened);
    EXPECT_EQ(store.entries.value(storage_keys::kVoicemailHistory), voicemailsText(manager.voicemailList()));
}

TEST_F(VoicemailsManagerTest, TheStoredListReadsBackAndABadValueLeavesItEmpty) {
    store.entries.insert(storage_keys::kVoicemailHistory, voicemailsText({message(u"a"_s), message(u"b"_s)}));
    {
        VoicemailsManager manager(storage);
        clock.runDue();
        ASSERT_TRUE(testing::waitUntil([&] { return manager.voicemailList().size() == 2; }));
        EXPECT_EQ(manager.voicemailList(), (QList<Voicemail>{message(u"a"_s), message(u"b"_s)}));
    }
    // One value is valid JSON of the wrong shape, the other is not JSON at all. Both leave the
    // list empty, and reading them again sends no signal.
    for (const QString& bad : {u"{\"voicemails\":[]}"_s, u"nope"_s}) {
        store.entries.insert(storage_keys::kVoicemailHistory, bad);
        VoicemailsManager manager(storage);
        clock.runDue();
        EXPECT_TRUE(manager.voicemailList().isEmpty());
        QSignalSpy changed(&manager, &VoicemailsManager::changed);
        finish(manager.refreshLocalVoicemailList());
        EXPECT_EQ(changed.count(), 0);
    }
}

TEST(VoicemailOptions, TextForm) {
    // The enumerator ends in an underscore because delete is a C++ keyword; the text form goes
    // without it.
    EXPECT_EQ(voicemailOptionsText(VoicemailOptions::delete_), u"VoicemailOptions.delete"_s);
}

TEST(VoicemailRecord, EveryKeyIsRequiredAndTheDateMustRead) {
    const sip::Value full = message(u"a"_s).toJson();
    EXPECT_EQ(Voicemail::fromJson(JsonReader::fromValue(full, {})), message(u"a"_s));
    // Each round changes a fresh copy, so exactly one key is missing or null. Both are refused
    // alike.
    for (const auto& [key, value] : full.map()) {
        sip::ValueMap without = full.map();
        without.remove(key);
        EXPECT_THROW(Voicemail::fromJson(JsonReader(without)), JsonTypeError) << key.toStdString();
        sip::ValueMap nulled = full.map();
        nulled.insert(key, sip::Value());
        EXPECT_THROW(Voicemail::fromJson(JsonReader(nulled)), JsonTypeError) << key.toStdString();
    }
    sip::ValueMap badDate = full.map();
    badDate.insert(u"date"_s, sip::Value(u"yesterday"_s));
    EXPECT_THROW(Voicemail::fromJson(JsonReader(badDate)), JsonTypeError);
    // Unlike a voicemail, a transcription accepts null, and its absent mood and transcribe are
    // written back as null.
    const auto transcription = VoiceTranscription::fromJson(JsonReader::fromText(R"({"title":null})"));
    EXPECT_EQ(toJsonText(transcription.toJson()), R"({"title":null,"mood":null,"transcribe":null})");
}

} // namespace
} // namespace calvoro
