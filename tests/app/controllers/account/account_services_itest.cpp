/*
 * Account requests are run against a double of the exchange, and the tests check both the value
 * returned and what was sent or kept. signIn() comes before any request that should leave, because
 * without a token the services send nothing. A fetched profile passes its first account on to the
 * session and from there to the store, so the tests look at all three. Reading the transfer
 * parameters is also tested alone, straight from JSON and without an exchange.
 */
#include "app/controllers/account/account_services.h"

#include "app/managers/storage/storage_keys.h"
#include "app/models/session/sip_user_profile_session.h"
#include "support/rest_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ExchangeDouble;
using testing::RestFixture;
using testing::waitUntil;

class AccountServicesTest : public RestFixture {
protected:
    void SetUp() override {
        RestFixture::SetUp();
        // The registry owns the object; profiles only points to it and is valid while the registry
        // holds it.
        profiles = &scope->registry().put(std::make_unique<SipUserProfileSession>());
    }
    SipUserProfileSession* profiles = nullptr;
};

TEST_F(AccountServicesTest, TheProfilesFirstAccountBecomesTheSessionsAndAProfileWithoutAccountsKeepsIt) {
    signIn();
    const auto profile = run(getSipUserProfileFromStartApp());
    ASSERT_TRUE(profile.has_value());
    // The write to the store may end after the request has returned, so it is waited for before
    // the checks.
    ASSERT_TRUE(waitUntil([&] { return store.entries.contains(storage_keys::kUserSipAccount); }));
    EXPECT_EQ(session->sipAccount()->device, QStringLiteral("1001"));
    EXPECT_EQ(profiles->profile(), profile);

    // The second answer also gets another name. Without that, the last check could not tell the
    // profile kept from the first request from the new one.
    QJsonObject without = exchange->sipProfile;
    without.remove(QStringLiteral("accounts"));
    without.insert(QStringLiteral("name"), QStringLiteral("Other"));
    exchange->sipProfile = without;
    const auto second = run(getSipUserProfileFromStartApp());
    ASSERT_TRUE(second.has_value());
    // The caller still receives the second profile, with its accounts unset. Only the session's
    // account and the kept profile stay as they were.
    EXPECT_FALSE(second->accounts.has_value());
    EXPECT_EQ(session->sipAccount()->device, QStringLiteral("1001"));
    EXPECT_EQ(profiles->profile(), profile);
}

// Reads answer nullopt and writes answer false. The single check at the end covers all five calls,
// so a request sent by any of them fails the test.
TEST_F(AccountServicesTest, WithoutATokenNothingIsSent) {
    EXPECT_EQ(run(getSipUserProfileFromStartApp()), std::nullopt);
    EXPECT_EQ(run(getCompanyLogo()), std::nullopt);
    EXPECT_FALSE(run(deleteFCMToken(QStringLiteral("push"))));
    EXPECT_EQ(run(getSoftTransferParams()), std::nullopt);
    EXPECT_FALSE(run(setSoftTransferParams(true, 1, QStringLiteral("0612"))));
    EXPECT_TRUE(exchange->requests().empty());
}

TEST_F(AccountServicesTest, NoDomainNameMeansNoLogoRequest) {
    signIn();
    // Works on a copy of the session's record, so the token stays and only the domain name changes
    // between the two halves.
    AccountData record = *session->token();
    record.domainName.reset();
    run(session->setAccountData(record));
    EXPECT_EQ(run(getCompanyLogo()), std::nullopt);
    EXPECT_EQ(exchange->countOf(QStringLiteral("/custom/getLogo")), 0);
    // With the domain, the logo comes with the token given.
    record.domainName = QStringLiteral("pbx.test");
    run(session->setAccountData(record));
    // The token is passed as an argument here, where the earlier call left it to the session.
    EXPECT_EQ(run(getCompanyLogo(exchange->token())), std::optional<QByteArray>(exchange->logo));
}

// Bodies are compared as exact text, so key order and explicit nulls count. The second call passes
// type 7 with the forwarding off and no parameter, and both "param" and "transfert_type" go out as
// null.
TEST_F(AccountServicesTest, SettingTheForwardingSendsExactlyItsBody) {
    signIn();
    EXPECT_TRUE(run(setSoftTransferParams(true, 2, QStringLiteral("plan"))));
    EXPECT_TRUE(run(setSoftTransferParams(false, 7, std::nullopt)));
    const auto sent = exchange->requestsTo(QStringLiteral("/user/setSoftTransfertParams"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body,
              R"({"activate_dnd":true,"available_dialplans":null,"param":"plan","transfert_type":2})");
    EXPECT_EQ(sent[1].body,
              R"({"activate_dnd":false,"available_dialplans":null,"param":null,"transfert_type":null})");
    // The failure is set up before the call and meets the next request to this path, whose result
    // must then be false.
    exchange->failNext(QStringLiteral("/user/setSoftTransfertParams"),
                       ExchangeDouble::Answer::json(500, QByteArray("{}")));
    EXPECT_FALSE(run(setSoftTransferParams(true, 0, std::nullopt)));
}

TEST_F(AccountServicesTest, DeletingAPushTokenSendsAnEmptyObject) {
    signIn();
    // Only the stored session counts, and it needs its SIP account stored too.
    EXPECT_FALSE(run(deleteFCMToken(QStringLiteral("fcm:tok/1"))));
    run(session->setSipAccount(
        SipAccount{QStringLiteral("pw"), QStringLiteral("1001"), QStringLiteral("Desk")}));
    EXPECT_TRUE(run(deleteFCMToken(QStringLiteral("fcm:tok/1"))));
    const auto sent = exchange->requestsTo(QStringLiteral("/softphone/deleteToken/"));
    // One request for two calls: the attempt made before the SIP account was stored sent nothing.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].body, "{}");
    // The token holds ':' and '/', which have a meaning in a URL, and still has to arrive in one
    // piece.
    EXPECT_EQ(exchange->deletedPushTokens, QStringList{QStringLiteral("fcm:tok/1")});
}

struct TransferCase {
    const char* name;
    // A "name":value fragment without braces, which the test puts at the end of a larger object.
    QByteArray json;
    std::optional<DoNotDisturbTransferTypes> type;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class SoftTransferParamsReadTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(SoftTransferParamsReadTest, TheTransferTypeMapsFromItsInteger) {
    // For the case One the text ends in "param":"x","transfert_type":1} and is then a complete
    // object.
    const QByteArray text =
        R"({"activate_dnd":true,"available_dialplans":[{"name":"n","label":"l"}],"param":"x",)" +
        GetParam().json + "}";
    const SoftTransferParams params = SoftTransferParams::fromJson(JsonReader::fromText(text));
    EXPECT_EQ(params.transfert_type, GetParam().type);
    EXPECT_EQ(params.available_dialplans->at(0).name, QStringLiteral("n"));
}

// Null and 0 both read as none. 5 matches no type and gives an empty optional, while the rest of
// the object is still read. The names become test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Types, SoftTransferParamsReadTest,
    ::testing::Values(TransferCase{"Null", R"("transfert_type":null)", DoNotDisturbTransferTypes::none},
                      TransferCase{"Zero", R"("transfert_type":0)", DoNotDisturbTransferTypes::none},
                      TransferCase{"One", R"("transfert_type":1)", DoNotDisturbTransferTypes::number},
                      TransferCase{"Two", R"("transfert_type":2)", DoNotDisturbTransferTypes::dialplan},
                      TransferCase{"Five", R"("transfert_type":5)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountServicesTest, AForwardingAnswerWithoutDialPlansReadsAsNone) {
    signIn();
    const auto read = run(getSoftTransferParams());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->available_dialplans->size(), 2);
    // Without the key the whole answer is refused; it is not read as an empty list of dial plans.
    exchange->transferParams.remove(QStringLiteral("available_dialplans"));
    EXPECT_EQ(run(getSoftTransferParams()), std::nullopt);
}

} // namespace
} // namespace calvoro
