/*
 * Checks that the user session keeps its token, SIP account and company logo in step with secure
 * storage, and tells its watchers about changes. Sessions run on a SecureStorageManager over a
 * store in memory, and a fake clock drives the asynchronous work: a test starts a task, lets the
 * clock run what is due, then looks at the result and the raw stored entries. Building a session
 * also starts loading the logo, so tests let that finish before they count signals. Rebuilding the
 * manager over the same store stands for a restart. The last test covers the profile session,
 * which needs no storage.
 */
#include "app/models/session/user_session.h"

#include "app/managers/storage/secure_storage_manager.h"
#include "app/managers/storage/storage_keys.h"
#include "app/models/session/sip_user_profile_session.h"
#include "support/fake_clock.h"
#include "support/memory_secure_store.h"
#include "support/printers.h"
#include "support/task_probe.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace calvoro {
namespace {

using sip::testing::FakeClock;
using testing::MemorySecureStore;
using testing::probe;
namespace keys = storage_keys;

// The random parts make two samples in one test differ, so a check can tell whose token ended up
// where.
AccountData sampleToken() {
    AccountData token;
    token.tokenType = 1;
    token.token = QStringLiteral("bearer-") + QString::number(qint64(std::rand()));
    token.refreshToken = QStringLiteral("refresh-") + QString::number(qint64(std::rand()));
    token.domainName = QStringLiteral("pbx.example.test");
    return token;
}

// Only the password varies between samples; device and label are fixed.
SipAccount sampleAccount() {
    SipAccount account;
    account.password = QStringLiteral("sip-") + QString::number(qint64(std::rand()));
    account.device = QStringLiteral("1001");
    account.label = QStringLiteral("Bureau");
    return account;
}

// The session over a store in memory that outlives the storage manager, so that a
// test can start the application again over the same stored pairs.
class UserSessionTest : public ::testing::Test {
protected:
    UserSessionTest() { restart(); }

    void restart() {
        // The old manager is destroyed before its successor is made, so two never work on the
        // store at once. The entries live in store and survive.
        storage.reset();
        storage = std::make_unique<SecureStorageManager>(store, clock);
    }

    std::unique_ptr<UserSession> fromStorage() {
        auto read = probe(getUserSessionFromStorage(*storage));
        clock.runDue();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. An unfinished read gives null.
        EXPECT_TRUE(read.done());
        return read.done() ? read.take() : nullptr;
    }

    // Runs a task to its end on the clock's due work alone. Time does not advance, so a task that
    // waits for a later retry fails here as not done.
    template <class T> void run(QCoro::Task<T>&& task) {
        auto running = probe(std::move(task));
        clock.runDue();
        ASSERT_TRUE(running.done());
        ASSERT_FALSE(running.failed());
    }

    // Declared before storage, as members are destroyed in reverse order and the manager is built
    // on both store and clock.
    MemorySecureStore store;
    FakeClock clock;
    std::unique_ptr<SecureStorageManager> storage;
};

TEST_F(UserSessionTest, SurvivesARestartWithBothKeys) {
    const AccountData token = sampleToken();
    const SipAccount account = sampleAccount();
    {
        // The inner block ends the session before restart() destroys the manager it was built on.
        UserSession session(*storage);
        run(session.setAccountData(token));
        run(session.setSipAccount(account));
    }
    restart();
    const auto session = fromStorage();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token(), std::optional<AccountData>(token));
    EXPECT_EQ(session->sipAccount(), std::optional<SipAccount>(account));
}

// Each start of the call service fetches the profile and sets its account: a keyring
// that refuses must not be asked again for the same account.
TEST_F(UserSessionTest, TheSameAccountIsWrittenOnceHoweverOftenItIsSet) {
    UserSession session(*storage, sampleToken(), std::nullopt);
    // Finishes the logo load started by the constructor, whose own changed signal would otherwise
    // be counted below.
    clock.runDue();
    const SipAccount account = sampleAccount();
    QSignalSpy changed(&session, &UserSession::changed);
    // Setting the same account three times gives one write and one signal. The changed label then
    // gives a second of each, hence the two counts of 2.
    for (int i = 0; i < 3; ++i)
        run(session.setSipAccount(account));
    SipAccount other = account;
    other.label = QStringLiteral("Accueil");
    run(session.setSipAccount(other));
    // Counts write attempts from the store's call log, since the stored value alone would look the
    // same after repeated writes.
    EXPECT_EQ(store.calls.filter(QStringLiteral("write ") + keys::kUserSipAccount).size(), 2)
        << store.calls.join(',').toStdString();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(session.sipAccount(), std::optional<SipAccount>(other));
}

TEST_F(UserSessionTest, ATokenWithoutAStoredAccountStartsSignedOutWithoutDecoding) {
    // Not JSON either: it is never decoded, so it is not taken for corrupt and stays.
    store.entries.insert(keys::kUserData, QStringLiteral("not json"));
    const auto session = fromStorage();
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(session->sipAccount().has_value());
    EXPECT_EQ(store.entries.value(keys::kUserData), QStringLiteral("not json"));
}

// A stored record that does not read: signed out, and neither key left.
struct Corrupt {
    const char* name;
    const char* userData;
    const char* sipAccount;
};

// Adds the stored pair as a parameter while keeping the restartable storage of the base fixture.
class UserSessionCorrupt : public UserSessionTest, public ::testing::WithParamInterface<Corrupt> {};

TEST_P(UserSessionCorrupt, MeansSignedOutAndDeletesBothKeys) {
    store.entries.insert(keys::kUserData, QString::fromUtf8(GetParam().userData));
    store.entries.insert(keys::kUserSipAccount, QString::fromUtf8(GetParam().sipAccount));
    // An unrelated entry, to show that the clean-up removes the two session keys and nothing else.
    store.entries.insert(keys::kContacts, QStringLiteral("[]"));
    const auto session = fromStorage();
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_FALSE(session->sipAccount().has_value());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
    EXPECT_FALSE(store.entries.contains(keys::kUserSipAccount));
    EXPECT_TRUE(store.entries.contains(keys::kContacts));
}

// Each case spoils one record and leaves the other valid, so either one alone is enough to lose
// both. The spoiled texts range from cut-off JSON to valid JSON of the wrong shape, such as "[]"
// or a numeric password.
INSTANTIATE_TEST_SUITE_P(
    Stored, UserSessionCorrupt,
    ::testing::Values(
        Corrupt{"UserDataNotJson", "{\"token_type\":1,", R"({"password":"p","device":"1001","label":"A"})"},
        Corrupt{"UserDataNotAnObject", "[]", R"({"password":"p","device":"1001","label":"A"})"},
        Corrupt{"NullToken", R"({"token_type":1,"token":null,"refresh_token":"r","domain_name":null})",
                R"({"password":"p","device":"1001","label":"A"})"},
        Corrupt{"TokenTypeAsText", R"({"token_type":"1","token":"t","refresh_token":"r","domain_name":null})",
                R"({"password":"p","device":"1001","label":"A"})"},
        Corrupt{"AccountNotJson", R"({"token_type":1,"token":"t","refresh_token":"r","domain_name":null})",
                "}"},
        Corrupt{"AccountWrongType", R"({"token_type":1,"token":"t","refresh_token":"r","domain_name":null})",
                R"({"password":5})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserSessionTest, SigningOutDeletesTheTokenDropsTheLogoAndKeepsTheAccount) {
    // The first byte is not valid UTF-8 on its own, so the logo has to survive as bytes. The
    // length counts that byte, "PNG", a blank, "logo", a blank and "bytes": 1+3+1+4+1+5 = 15.
    const QByteArray logo("\x89PNG logo bytes", 15);
    UserSession session(*storage, sampleToken(), sampleAccount());
    clock.runDue();
    // The account must be in the store before signing out, or the check that its key stays would
    // have nothing to find.
    run(session.setSipAccount(*session.sipAccount()));
    run(session.setLogoData(logo));
    ASSERT_EQ(session.logoData(), std::optional<QByteArray>(logo));

    // A session without a token: taking over its token is what signs the other one out.
    UserSession empty(*storage);
    clock.runDue();
    QSignalSpy changed(&session, &UserSession::changed);
    run(session.setUserSession(empty));
    // Losing the token and dropping the logo are announced together, in one signal.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(session.isSignedIn());
    EXPECT_EQ(session.logoData(), std::nullopt);
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
    EXPECT_TRUE(store.entries.contains(keys::kUserSipAccount));
    // The stored logo stays for the welcome screen.
    EXPECT_EQ(store.entries.value(keys::kPreviousCompanyImage), QString::fromLatin1(logo.toBase64()));
}

// Both sessions have an account with its own random password, so an account copied along with the
// token would show.
TEST_F(UserSessionTest, SetUserSessionTakesOnlyTheOthersToken) {
    UserSession session(*storage, std::nullopt, sampleAccount());
    UserSession other(*storage, sampleToken(), sampleAccount());
    clock.runDue();
    // Copied before the call, because the session's own value is what the call might change.
    const SipAccount own = *session.sipAccount();
    run(session.setUserSession(other));
    EXPECT_EQ(session.token(), other.token());
    EXPECT_EQ(session.sipAccount(), std::optional<SipAccount>(own));
    EXPECT_EQ(store.entries.value(keys::kUserData), QString::fromUtf8(toJsonText(other.token()->toJson())));
}

TEST_F(UserSessionTest, AWatcherThatReadsStorageWhenNotifiedFindsTheNewValue) {
    UserSession session(*storage);
    clock.runDue();
    // Lives outside the handler, since the read it starts finishes only on a later run of the
    // clock.
    std::optional<testing::TaskProbe<std::optional<QString>>> watcherRead;
    QStringList storedAtNotice;
    // Connected after the logo load has finished, so the list holds notices from the token change
    // only.
    QObject::connect(&session, &UserSession::changed, [&] {
        // Looks straight into the store, which shows that the write came before the signal; the
        // read below checks that the manager returns the new value too.
        storedAtNotice.append(store.entries.value(keys::kUserData));
        watcherRead.emplace(storage->read(keys::kUserData));
    });
    const AccountData token = sampleToken();
    auto set = probe(session.setAccountData(token));
    clock.runDue();
    ASSERT_TRUE(set.done());
    ASSERT_TRUE(watcherRead && watcherRead->done());
    const QString expected = QString::fromUtf8(toJsonText(token.toJson()));
    // A single entry also proves that the change was announced once.
    EXPECT_EQ(storedAtNotice, QStringList{expected});
    EXPECT_EQ(watcherRead->value(), std::optional<QString>(expected));
}

TEST_F(UserSessionTest, SetTokenReplacesThePairInsideTheRecord) {
    UserSession session(*storage, sampleToken(), sampleAccount());
    clock.runDue();
    run(session.setToken(QStringLiteral("new-bearer"), QStringLiteral("new-refresh")));
    EXPECT_EQ(session.token()->token, QStringLiteral("new-bearer"));
    EXPECT_EQ(session.token()->refreshToken, QStringLiteral("new-refresh"));
    // The domain is not an argument of setToken and must be carried over from the old record.
    EXPECT_EQ(session.token()->domainName, std::optional<QString>(QStringLiteral("pbx.example.test")));
    const AccountData stored =
        AccountData::fromJson(JsonReader::fromText(store.entries.value(keys::kUserData).toUtf8()));
    EXPECT_EQ(stored, *session.token());

    // Without a record there is nothing to replace, and the key goes.
    UserSession signedOut(*storage);
    // A leftover entry that the signed-out session does not know of; setToken has to remove it and
    // must not build a record from the two texts.
    store.entries.insert(keys::kUserData, QStringLiteral("{}"));
    run(signedOut.setToken(QStringLiteral("x"), QStringLiteral("y")));
    EXPECT_FALSE(signedOut.isSignedIn());
    EXPECT_FALSE(store.entries.contains(keys::kUserData));
}

// The stored logo as a new session loads it.
struct LogoCase {
    const char* name;
    // None means that the key is not in the store at all.
    std::optional<QString> stored;
    // None means that the session ends up without a logo.
    std::optional<QByteArray> loaded;
};

class UserSessionLogo : public UserSessionTest, public ::testing::WithParamInterface<LogoCase> {};

TEST_P(UserSessionLogo, LoadsWhenTheSessionIsMade) {
    // The store's first answer fails, so the logo comes on the clock's next 100 ms,
    // after the watcher is there.
    testing::FailingSecureStore slow(1);
    if (GetParam().stored) slow.entries.insert(keys::kPreviousCompanyImage, *GetParam().stored);
    SecureStorageManager slowStorage(slow, clock);
    UserSession session(slowStorage);
    QSignalSpy changed(&session, &UserSession::changed);
    // The steps of 99 and 1 pin the retry to exactly 100 ms.
    clock.advance(99);
    EXPECT_EQ(changed.count(), 0);
    clock.advance(1);
    // The end of the load is announced even when it brought no logo, as in three of the four
    // cases.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(session.logoData(), GetParam().loaded);
}

// "bG9nbw==" is the Base64 form of "logo". The last text has "*" and "!", which are outside that
// alphabet; Qt's default decoding would skip them and return bytes, but here the whole text must
// count as no logo.
INSTANTIATE_TEST_SUITE_P(Stored, UserSessionLogo,
                         ::testing::Values(LogoCase{"Logo", QStringLiteral("bG9nbw=="), QByteArray("logo")},
                                           LogoCase{"Absent", std::nullopt, std::nullopt},
                                           LogoCase{"EmptyAfterAWipe", QString(), std::nullopt},
                                           LogoCase{"NotBase64", QStringLiteral("not*base64!"),
                                                    std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserSessionTest, EmptyLogoBytesAreStoredAsTheEmptyTextAndReadBackAsNone) {
    UserSession session(*storage);
    clock.runDue();
    run(session.setLogoData(QByteArray()));
    // The fallback "absent" tells a missing key from one stored with an empty text; without it
    // both would look the same.
    EXPECT_EQ(store.entries.value(keys::kPreviousCompanyImage, QStringLiteral("absent")), QString());
    // None removes the key, unlike empty bytes, which keep it.
    run(session.setLogoData(std::nullopt));
    EXPECT_FALSE(store.entries.contains(keys::kPreviousCompanyImage));
    auto logo = probe(getCompanyImageBase64(*storage));
    clock.runDue();
    EXPECT_EQ(logo.value(), std::nullopt);
}

TEST_F(UserSessionTest, ALogoSetBeforeTheStoredOneArrivesIsKept) {
    // A store that is still retrying keeps the constructor's read waiting.
    testing::FailingSecureStore slow(2);
    slow.entries.insert(keys::kPreviousCompanyImage, QStringLiteral("b2xk")); // "old"
    SecureStorageManager slowStorage(slow, clock);
    UserSession session(slowStorage);
    // Started while the constructor's read is still waiting, so the stored logo arrives when a
    // newer one has already been chosen.
    auto set = probe(session.setLogoData(QByteArray("new")));
    // Long enough for both failed answers to be retried and for the read and the write to finish.
    clock.advance(1000);
    ASSERT_TRUE(set.done());
    // "bmV3" is "new" in Base64. The late "old" may replace neither the stored text nor the logo
    // in memory.
    EXPECT_EQ(slow.entries.value(keys::kPreviousCompanyImage), QStringLiteral("bmV3"));
    EXPECT_EQ(session.logoData(), std::optional<QByteArray>(QByteArray("new")));
}

TEST(SipUserProfileSession, StartsEmptyAndNotifiesOnEachChange) {
    SipUserProfileSession session;
    EXPECT_FALSE(session.profile().has_value());
    QSignalSpy changed(&session, &SipUserProfileSession::changed);
    SipUserProfile profile;
    profile.domaine = QStringLiteral("pbx.example.test");
    session.setSipSession(profile);
    EXPECT_EQ(session.profile(), std::optional<SipUserProfile>(profile));
    session.setSipSession(std::nullopt);
    EXPECT_FALSE(session.profile().has_value());
    // One signal for setting the profile and one for clearing it.
    EXPECT_EQ(changed.count(), 2);
}

} // namespace
} // namespace calvoro
