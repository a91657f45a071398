/*
 * Pins the JSON form of the session records: the token record, the SIP account, the user profile
 * and the answer without content. Tests read text through JsonReader and fromJson, check the
 * fields, and compare toJson with exact bytes, so key order counts as well as values. Valid
 * records are also read back from their own output and must come out equal. Parameterised tables
 * hold the input that must throw JsonTypeError and the cases where a list is missing, null or
 * empty.
 */
#include "app/models/session/account_data.h"
#include "app/models/session/sip_user_profile.h"

#include "support/printers.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

// The input order differs from the written order and has an unknown key, "extra", which is ignored
// and does not come back.
TEST(AccountData, ReadsAndWritesItsFourKeysInOrder) {
    const AccountData record = AccountData::fromJson(JsonReader::fromText(
        R"({"refresh_token":"r-1","token":"t-1","token_type":2,"domain_name":"pbx.example.test","extra":1})"));
    EXPECT_EQ(record.tokenType, 2);
    EXPECT_EQ(record.token, QStringLiteral("t-1"));
    EXPECT_EQ(record.refreshToken, QStringLiteral("r-1"));
    EXPECT_EQ(record.domainName, std::optional<QString>(QStringLiteral("pbx.example.test")));
    EXPECT_EQ(
        toJsonText(record.toJson()),
        QByteArray(
            R"({"token_type":2,"token":"t-1","refresh_token":"r-1","domain_name":"pbx.example.test"})"));

    // The exchange's answer has no domain: it reads as none and is written as null.
    const AccountData login =
        AccountData::fromJson(JsonReader::fromText(R"({"token_type":1,"token":"t","refresh_token":"r"})"));
    EXPECT_EQ(login.domainName, std::nullopt);
    EXPECT_EQ(toJsonText(login.toJson()),
              QByteArray(R"({"token_type":1,"token":"t","refresh_token":"r","domain_name":null})"));
    // The null written for the domain must read as none again, so storing and loading a record
    // does not alter it.
    EXPECT_EQ(AccountData::fromJson(JsonReader::fromText(toJsonText(login.toJson()))), login);
}

class AccountDataRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(AccountDataRefused, FailsToRead) {
    EXPECT_THROW(AccountData::fromJson(JsonReader::fromText(GetParam())), JsonTypeError) << GetParam();
}

// Two keys are less strict or more strict than they look: domain_name may be missing or null but
// not a number, and token_type must be written as an integer, so 1.0 is refused although its value
// is whole.
INSTANTIATE_TEST_SUITE_P(
    Records, AccountDataRefused,
    ::testing::Values(R"({"token":"t","refresh_token":"r"})",                  // no token_type
                      R"({"token_type":1,"token":null,"refresh_token":"r"})",  // token null
                      R"({"token_type":1,"refresh_token":"r"})",               // no token
                      R"({"token_type":1.0,"token":"t","refresh_token":"r"})", // a real
                      R"({"token_type":"1","token":"t","refresh_token":"r"})", // a text
                      R"({"token_type":1,"token":"t","refresh_token":null})",
                      R"({"token_type":1,"token":"t","refresh_token":"r","domain_name":5})"));

// Null and absent cannot be told apart after reading, and both are written as null. That differs
// from the lists of SipUserProfile, which are left out when absent.
TEST(SipAccount, ReadsNullAndAbsentAsNoneAndWritesAllThreeKeys) {
    const SipAccount account =
        SipAccount::fromJson(JsonReader::fromText(R"({"label":"Bureau","device":null,"password":"p"})"));
    EXPECT_EQ(account.password, std::optional<QString>(QStringLiteral("p")));
    EXPECT_EQ(account.device, std::nullopt);
    EXPECT_EQ(toJsonText(account.toJson()), QByteArray(R"({"password":"p","device":null,"label":"Bureau"})"));
    EXPECT_EQ(toJsonText(SipAccount::fromJson(JsonReader::fromText("{}")).toJson()),
              QByteArray(R"({"password":null,"device":null,"label":null})"));
    // A device is a text even when it looks like a number: 1001 without quotes is not converted.
    EXPECT_THROW(SipAccount::fromJson(JsonReader::fromText(R"({"device":1001})")), JsonTypeError);
}

TEST(SipUserProfile, ReadsTheAnswerWithItsListsInOrder) {
    const SipUserProfile profile = SipUserProfile::fromJson(JsonReader::fromText(R"({
        "accounts": [{"password":"p1","device":"1001","label":"A"}, {"password":"p2","device":"1002","label":"B"}],
        "blfs": [{"firstname":"Ana","internalnum":"201","name":"Lopez","username":"ana"}],
        "callerid": "0100000000", "domaine": "pbx.example.test", "firstname": "Jean", "name": "Dupont",
        "sandbox": null, "sda_in": "0100000001", "sda_out": null,
        "tcp_port": 5060, "tls_port": null, "udp_port": 5060, "wss_port": 8089})"));
    // An ASSERT, because the lines below look inside the optional and index the list, which would
    // be undefined without a value.
    ASSERT_TRUE(profile.accounts.has_value());
    ASSERT_EQ(profile.accounts->size(), 2);
    EXPECT_EQ(profile.accounts->at(0).device, std::optional<QString>(QStringLiteral("1001")));
    EXPECT_EQ(profile.accounts->at(1).device, std::optional<QString>(QStringLiteral("1002")));
    ASSERT_TRUE(profile.blfs.has_value());
    EXPECT_EQ(profile.blfs->at(0).internalnum, std::optional<QString>(QStringLiteral("201")));
    EXPECT_EQ(profile.domaine, std::optional<QString>(QStringLiteral("pbx.example.test")));
    EXPECT_EQ(profile.wss_port, std::optional<qint64>(8089));
    // A port given as null reads as no port, not as 0.
    EXPECT_EQ(profile.tls_port, std::nullopt);
    // Compares the whole record after a round trip, which also covers the fields not checked
    // singly, such as the null sda_out.
    EXPECT_EQ(SipUserProfile::fromJson(JsonReader::fromText(toJsonText(profile.toJson()))), profile);
}

// "accounts" and "blfs": absent stays absent (and is not written), an empty array is
// present and empty (and is written).
struct ListCase {
    const char* name;
    const char* input;
    // One flag serves both lists, since each case treats accounts and blfs alike.
    bool present;
    const char* written;
};

class SipUserProfileLists : public ::testing::TestWithParam<ListCase> {};

// Null is treated as absent: it reads as no list and the key is dropped on writing. The plain
// fields behave differently and are written as null when they have no value.
TEST_P(SipUserProfileLists, TellAbsentFromEmpty) {
    const SipUserProfile profile = SipUserProfile::fromJson(JsonReader::fromText(GetParam().input));
    EXPECT_EQ(profile.accounts.has_value(), GetParam().present);
    EXPECT_EQ(profile.blfs.has_value(), GetParam().present);
    // Only a present list may be looked into; in the other cases the has_value checks have said
    // enough.
    if (profile.accounts) {
        EXPECT_TRUE(profile.accounts->isEmpty());
    }
    EXPECT_EQ(toJsonText(profile.toJson()), QByteArray(GetParam().written));
}

// The expected texts also fix the order: the two lists come first when present, then the plain
// fields, down to wss_port.
INSTANTIATE_TEST_SUITE_P(
    Records, SipUserProfileLists,
    ::testing::Values(
        ListCase{
            "Absent", R"({"wss_port":8089})", false,
            R"({"callerid":null,"domaine":null,"firstname":null,"name":null,"sandbox":null,"sda_in":null,"sda_out":null,"tcp_port":null,"tls_port":null,"udp_port":null,"wss_port":8089})"},
        ListCase{
            "Null", R"({"accounts":null,"blfs":null})", false,
            R"({"callerid":null,"domaine":null,"firstname":null,"name":null,"sandbox":null,"sda_in":null,"sda_out":null,"tcp_port":null,"tls_port":null,"udp_port":null,"wss_port":null})"},
        ListCase{
            "Empty", R"({"accounts":[],"blfs":[]})", true,
            R"({"accounts":[],"blfs":[],"callerid":null,"domaine":null,"firstname":null,"name":null,"sandbox":null,"sda_in":null,"sda_out":null,"tcp_port":null,"tls_port":null,"udp_port":null,"wss_port":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

class SipUserProfileRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(SipUserProfileRefused, FailsToRead) {
    EXPECT_THROW(SipUserProfile::fromJson(JsonReader::fromText(GetParam())), JsonTypeError) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Records, SipUserProfileRefused,
                         ::testing::Values(R"({"accounts":{}})", R"({"accounts":[1]})",
                                           R"({"blfs":[{"name":2}]})", R"({"wss_port":"8089"})",
                                           R"({"wss_port":8089.5})", R"({"domaine":true})"));

// Used where an answer's content does not matter: even a filled object reads as the one default
// value.
TEST(VoidAPI, IgnoresTheJson) {
    EXPECT_EQ(VoidAPI::fromJson(JsonReader::fromText(R"({"anything":[1,2]})")), VoidAPI{});
}

} // namespace
} // namespace calvoro
