/*
 * Checks how a company contact is read from JSON, written back and copied, and how the answers
 * that carry contacts or a result are read. Most checks go through one helper that turns text into
 * a contact, then compare single fields or the exact bytes written. Null or missing contact fields
 * fall back to defaults, while a value of another JSON kind throws JsonTypeError. The answer
 * records are stricter and throw when a key they need is missing or null.
 */
#include "app/models/contacts/entreprise_contact.h"

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using namespace Qt::StringLiterals;

EntrepriseContact read(const QByteArray& text) {
    return EntrepriseContact::fromJson(JsonReader::fromText(text));
}

struct NameCase {
    const char* name;
    QByteArray json;
    QString displayName;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class EntrepriseContactNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntrepriseContactNameTest, AnAbsentDisplayNameIsBuilt) {
    EXPECT_EQ(read(GetParam().json).displayName, GetParam().displayName);
}

// The blank belongs to the first name: "Anne" and "Martin" give "Anne Martin", "Anne" alone gives
// "Anne " and "Martin" alone gets no blank. A null displayName counts as absent; a given one is
// taken as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, EntrepriseContactNameTest,
    ::testing::Values(NameCase{"Both", R"({"firstname":"Anne","name":"Martin"})", u"Anne Martin"_s},
                      NameCase{"LastOnly", R"({"name":"Martin"})", u"Martin"_s},
                      NameCase{"FirstOnlyKeepsItsBlank", R"({"firstname":"Anne","displayName":null})",
                               u"Anne "_s},
                      NameCase{"Neither", R"({})", u""_s},
                      NameCase{"GivenWins", R"({"firstname":"Anne","displayName":"Boss"})", u"Boss"_s}),
    [](const auto& info) { return std::string(info.param.name); });

// The input has nineteen keys in mixed order; the two extra ones, matchedNumber and
// numbersChanged, are neither read nor written.
TEST(EntrepriseContactJson, ReadsTheSeventeenKeysAndWritesThemInOrder) {
    const EntrepriseContact c = read(
        R"({"shortcall":"9","isSynced":false,"fax":"f","mobiles":["06"],"phones":["01","02"],"photourl":"p.png",)"
        R"("entrepriserealname":"Co","displayName":"D","firstname":"F","short":"10","note":"n","adress":"a",)"
        R"("email":"e","selected":1,"name":"N","owner":"o","id":7,"matchedNumber":"x","numbersChanged":true})");
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.selected, 1);
    EXPECT_EQ(c.short_, u"10"_s);
    EXPECT_EQ(c.phones, (QStringList{u"01"_s, u"02"_s}));
    EXPECT_FALSE(c.isSynced);
    // The JSON said true, yet the field keeps its default, because it is not part of the stored
    // form.
    EXPECT_FALSE(c.numbersChanged);
    EXPECT_FALSE(c.matchedNumber.has_value());
    EXPECT_EQ(toJsonText(c.toJson()),
              R"({"id":7,"owner":"o","name":"N","firstname":"F","displayName":"D","selected":1,"email":"e",)"
              R"("adress":"a","note":"n","short":"10","entrepriserealname":"Co","photourl":"p.png",)"
              R"("phones":["01","02"],"mobiles":["06"],"fax":"f","shortcall":"9","isSynced":false})");
    // An untouched contact still writes its seventeen keys: null for unset values, empty arrays
    // for the lists and true for isSynced.
    EXPECT_EQ(
        toJsonText(EntrepriseContact{}.toJson()),
        R"({"id":null,"owner":null,"name":null,"firstname":null,"displayName":null,"selected":null,)"
        R"("email":null,"adress":null,"note":null,"short":null,"entrepriserealname":null,"photourl":null,)"
        R"("phones":[],"mobiles":[],"fax":null,"shortcall":null,"isSynced":true})");
    // Null and a missing key give the same defaults: phones is null here and mobiles is absent.
    const EntrepriseContact nulls = read(R"({"phones":null,"isSynced":null})");
    EXPECT_TRUE(nulls.phones.isEmpty());
    EXPECT_TRUE(nulls.mobiles.isEmpty());
    EXPECT_TRUE(nulls.isSynced);
}

// Nothing is converted: the text "7" is no id, 7.5 is not rounded, and a number inside a list of
// texts fails the whole contact.
TEST(EntrepriseContactJson, AValueOfAnotherKindFailsTheRead) {
    for (const QByteArray& bad :
         {QByteArray(R"({"id":"7"})"), QByteArray(R"({"id":7.5})"), QByteArray(R"({"selected":true})"),
          QByteArray(R"({"name":3})"), QByteArray(R"({"phones":"0102"})"), QByteArray(R"({"mobiles":[6]})"),
          QByteArray(R"({"isSynced":"yes"})")})
        EXPECT_THROW(read(bad), JsonTypeError) << bad.toStdString();
}

TEST(EntrepriseContactJson, FromSelfCopiesAllButTheSearchFields) {
    EntrepriseContact c{.id = 3, .displayName = u"D"_s};
    c.phones = {u"01"_s};
    c.isSynced = false;
    c.numbersChanged = true;
    c.matchedNumber = u"01"_s;
    c.matchedLabel = u"01"_s;
    const EntrepriseContact copy = EntrepriseContact::fromSelf(c);
    EXPECT_EQ(copy.id, 3);
    EXPECT_EQ(copy.phones, c.phones);
    EXPECT_FALSE(copy.isSynced);
    // The copy keeps this flag although the JSON does not, so fromSelf is not the same as writing
    // and reading back.
    EXPECT_TRUE(copy.numbersChanged);
    EXPECT_FALSE(copy.matchedNumber.has_value());
    EXPECT_FALSE(copy.matchedLabel.has_value());
}

TEST(EntrepriseContactAnswers, RequireTheirKeys) {
    EXPECT_EQ(EntrepriseContactCreated::fromJson(JsonReader::fromText(R"({"id":4,"message":"ok"})")).id, 4);
    EXPECT_THROW(EntrepriseContactCreated::fromJson(JsonReader::fromText(R"({"id":4})")), JsonTypeError);
    EXPECT_THROW(EntrepriseContactUpdated::fromJson(JsonReader::fromText(R"({"message":1})")), JsonTypeError);
    // A null list is refused here, whereas a contact's own null phones read as empty.
    EXPECT_THROW(EntrepriseContactsGet::fromJson(JsonReader::fromText(R"({"contacts":null})")),
                 JsonTypeError);
    // An empty object is a valid contact, so the list has two entries.
    EXPECT_EQ(EntrepriseContactsGet::fromJson(JsonReader::fromText(R"({"contacts":[{},{"id":2}]})"))
                  .contacts.size(),
              2);
}

} // namespace
} // namespace calvoro
