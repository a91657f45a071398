/*
 * Checks how a locale leads to a set of texts, and what the French, English and German sets hold.
 * resolveL10nLocale() turns an optional preferred locale into a supported one, and lookupL10n()
 * gives the texts for its language, but throws when it is called directly with an unsupported one.
 * The catalogue is then walked key by key in the three languages for blank texts and stray
 * placeholders. Exact wording is compared for the texts that take a name and for a table of
 * selected others.
 */
#include "app/i18n/l10n.h"
#include "app/i18n/localization_service.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using namespace calvoro;
using namespace Qt::StringLiterals;

namespace {

// This helper and the two below pass on the reference from lookupL10n(), so the texts must outlive
// the temporary QLocale given to it.
const L10n& fr() {
    return lookupL10n(QLocale(QLocale::French));
}
const L10n& en() {
    return lookupL10n(QLocale(QLocale::English));
}
const L10n& de() {
    return lookupL10n(QLocale(QLocale::German));
}

// --- locale resolution ------------------------------------------------------------

struct ResolutionCase {
    const char* label;
    // Empty means that no preference is known, which resolves to French just as an unsupported
    // language does.
    std::optional<QLocale> preferred;
    QString resolvedName; // QLocale::name() of the resolved locale
    QString languageCode; // the texts it loads
};

// GoogleTest finds this function through the argument's namespace, so it has to stay beside the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.label;
}

class LocaleResolution : public testing::TestWithParam<ResolutionCase> {};

TEST_P(LocaleResolution, KeepsASupportedLocaleWholeElseFrench) {
    const ResolutionCase& c = GetParam();
    // The region survives resolution although the texts depend on the language: de-AT stays de_AT
    // and loads "de". An unsupported locale is replaced whole, so es-ES becomes fr_FR and not a
    // French locale for Spain.
    const QLocale resolved = resolveL10nLocale(c.preferred);
    EXPECT_EQ(resolved.name(), c.resolvedName);
    EXPECT_EQ(lookupL10n(resolved).languageCode(), c.languageCode);
}

INSTANTIATE_TEST_SUITE_P(
    L10n, LocaleResolution,
    testing::Values(ResolutionCase{"en-GB", QLocale(QStringLiteral("en-GB")), "en_GB", "en"},
                    ResolutionCase{"en_US", QLocale(QStringLiteral("en_US")), "en_US", "en"},
                    ResolutionCase{"de-AT", QLocale(QStringLiteral("de-AT")), "de_AT", "de"},
                    ResolutionCase{"fr-CA", QLocale(QStringLiteral("fr-CA")), "fr_CA", "fr"},
                    ResolutionCase{"es-ES", QLocale(QStringLiteral("es-ES")), "fr_FR", "fr"},
                    ResolutionCase{"it-IT", QLocale(QStringLiteral("it-IT")), "fr_FR", "fr"},
                    ResolutionCase{"none", std::nullopt, "fr_FR", "fr"},
                    // "iw" is read as Hebrew ("he"), which has no texts.
                    ResolutionCase{"iw", QLocale(QStringLiteral("iw")), "fr_FR", "fr"},
                    ResolutionCase{"C", QLocale::c(), "fr_FR", "fr"}),
    [](const testing::TestParamInfo<ResolutionCase>& info) {
        // A dash is not allowed in a test name, so "en-GB" becomes "en_GB". Two labels that differ
        // only in dash and underscore would clash.
        return QString::fromLatin1(info.param.label).replace(u'-', u'_').toStdString();
    });

TEST(L10n, DeprecatedCodeIsComparedAsItsCurrentOne) {
    // QLocale turns the old code into Hebrew when it is built, so the support check sees the
    // language and "iw" needs no rule of its own.
    EXPECT_EQ(QLocale(QStringLiteral("iw")).language(), QLocale::Hebrew);
    EXPECT_FALSE(isSupportedL10nLocale(QLocale(QStringLiteral("iw"))));
}

TEST(L10n, DirectLoadOfAnUnsupportedLanguageFails) {
    // Written as a try block because the message is checked as well as the type. FAIL() keeps the
    // test from passing when nothing is thrown.
    try {
        lookupL10n(QLocale(QStringLiteral("es_ES")));
        FAIL() << "an unsupported language loaded";
    } catch (const UnsupportedLocaleError& error) {
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("L10n.delegate failed to load unsupported locale \"es_ES\"")))
            << error.message().toStdString();
    }
    // The C locale resolves to fr_FR in the cases above, but a direct lookup makes no such
    // replacement.
    EXPECT_THROW(lookupL10n(QLocale::c()), UnsupportedLocaleError);
}

TEST(L10n, DefaultLocaleKeepsThePlatformsWholeName) {
    // The test programs run on a system whose locale is fr_FR.UTF-8.
    EXPECT_EQ(LocalizationService::defaultLocale(), QStringLiteral("fr_FR"));
    // Nothing in this test sets a locale, so the current one has to be the default already.
    EXPECT_EQ(LocalizationService::currentLocale().value(), LocalizationService::defaultLocale());
}

// --- the catalogue ------------------------------------------------------------------

TEST(L10n, EveryTextExistsInEveryLanguage) {
    // With "Page not found", the call screen's "Minimise", "Unable to play the voice message",
    // "Transfer failed", the refused keyring's message and the six notes of empty lists.
    ASSERT_EQ(kL10nTextCount, 118u);
    // Pointers, because an initializer list of L10n values would need copies of the text sets.
    for (const L10n* texts : {&fr(), &en(), &de()}) {
        // The keys are reached by casting 0 to kL10nTextCount - 1, so L10nKey has to run from 0
        // without gaps. A failure prints the number of the key, not its name.
        for (std::size_t i = 0; i < kL10nTextCount; ++i) {
            const QStringView text = texts->text(static_cast<L10nKey>(i));
            // Trimmed first, so a text made of blanks counts as missing.
            EXPECT_FALSE(text.trimmed().isEmpty()) << texts->languageCode().toStdString() << " key " << i;
        }
    }
}

TEST(L10n, OnlyTheNamedTextsHoldAPlaceholder) {
    // A new text that takes a name has to be added here, or the count below fails for it in each
    // language.
    const std::set<L10nKey> named{
        L10nKey::answerCallFrom,      L10nKey::areYouSureYouWantToDeleteThisMessageOf,
        L10nKey::confirmTransferFrom, L10nKey::incomingCallFrom,
        L10nKey::newVocalMessageFrom, L10nKey::welcomeToCalvoro};
    for (const L10n* texts : {&fr(), &en(), &de()}) {
        for (std::size_t i = 0; i < kL10nTextCount; ++i) {
            const auto key = static_cast<L10nKey>(i);
            // The placeholders are counted, so a text that holds one twice fails too. With 118
            // texts and six named ones, a language must give 1 six times and 0 for the other 112.
            EXPECT_EQ(texts->text(key).count(kL10nNamePlaceholder), named.count(key) ? 1 : 0)
                << texts->languageCode().toStdString() << " key " << i;
        }
    }
}

struct NamedCase {
    // A pointer to the member function, so a row can choose the text while the test body stays the
    // same for all rows.
    QString (L10n::*member)(const QString&) const;
    const char* label;
    QString fr, en, de;
};

void PrintTo(const NamedCase& c, std::ostream* os) {
    *os << c.label;
}

class NamedTexts : public testing::TestWithParam<NamedCase> {};

TEST_P(NamedTexts, PutTheNameWhereEachLanguageNeedsIt) {
    const NamedCase& c = GetParam();
    // If the name were put in and the result searched again, the %1 inside it would be replaced
    // too.
    const QString name = QStringLiteral("Ann %1 Lee"); // a placeholder inside the name stays as it is
    // The outer parentheses are needed, since a call binds tighter than ".*".
    EXPECT_EQ((fr().*c.member)(name), c.fr);
    EXPECT_EQ((en().*c.member)(name), c.en);
    EXPECT_EQ((de().*c.member)(name), c.de);
}

// The match is exact, spacing included: the French and English questions have a space before the
// question mark and the German one has none.
INSTANTIATE_TEST_SUITE_P(
    L10n, NamedTexts,
    testing::Values(
        NamedCase{&L10n::answerCallFrom, "answerCallFrom", u"Répondez à l'appel de Ann %1 Lee"_s,
                  u"Answer call from Ann %1 Lee"_s, u"Antworten auf den Anruf von Ann %1 Lee"_s},
        NamedCase{&L10n::areYouSureYouWantToDeleteThisMessageOf, "deleteMessageOf",
                  u"Voulez-vous vraiment supprimer ce message vocal de Ann %1 Lee ?"_s,
                  u"Are you sure you want to delete this message of Ann %1 Lee ?"_s,
                  u"Wollen Sie die Sprachnachricht wirklich löschen von Ann %1 Lee?"_s},
        NamedCase{&L10n::confirmTransferFrom, "confirmTransferFrom",
                  u"Confirmer le transfert de Ann %1 Lee"_s, u"Confirm transfer from Ann %1 Lee"_s,
                  u"Akzeptieren Transfer Ann %1 Lee"_s},
        NamedCase{&L10n::incomingCallFrom, "incomingCallFrom", u"Appel entrant de Ann %1 Lee"_s,
                  u"Incoming call from Ann %1 Lee"_s, u"Eingehender Anruf von Ann %1 Lee"_s},
        NamedCase{&L10n::newVocalMessageFrom, "newVocalMessageFrom", u"Nouveau message vocal de Ann %1 Lee"_s,
                  u"New vocal message from Ann %1 Lee"_s, u"Neue Sprachnachricht von Ann %1 Lee"_s},
        NamedCase{&L10n::welcomeToCalvoro, "welcomeToCalvoro", u"Bienvenue sur Calvoro, Ann %1 Lee"_s,
                  u"Welcome to Calvoro, Ann %1 Lee"_s, u"Willkommen im Calvoro, Ann %1 Lee"_s}),
    [](const testing::TestParamInfo<NamedCase>& info) { return std::string(info.param.label); });

struct RowCase {
    QString (L10n::*member)() const;
    // The order is en, fr, de here but fr, en, de in NamedCase. Rows are filled by position, so
    // texts in the wrong order still compile and show up only as failed comparisons.
    QString en, fr, de;
};

// The rows other parts of the application compare or build from.
class ComparedTexts : public testing::TestWithParam<RowCase> {};

TEST_P(ComparedTexts, HoldExactly) {
    const RowCase& c = GetParam();
    EXPECT_EQ((en().*c.member)(), c.en);
    // QString equality compares code units without normalising, so "é" as one character and "e"
    // with a combining accent are different texts. The camera row depends on this.
    EXPECT_EQ((fr().*c.member)(), c.fr);
    EXPECT_EQ((de().*c.member)(), c.de);
}

// No naming function is given, so GoogleTest numbers the rows from 0, and a row put in the middle
// shifts the names of those after it. Some German texts are the English words, and are expected to
// be.
INSTANTIATE_TEST_SUITE_P(
    L10n, ComparedTexts,
    testing::Values(
        RowCase{&L10n::phone, u"Phone"_s, u"Téléphone"_s, u"Phone"_s},
        RowCase{&L10n::keyboard, u"Keyboard"_s, u"Clavier"_s, u"Tastatur"_s},
        RowCase{&L10n::recent, u"Recent"_s, u"Récent"_s, u"Zuletzt"_s},
        RowCase{&L10n::voiceMessaging, u"Voice Messaging"_s, u"Messagerie vocale"_s, u"Voice Messaging"_s},
        RowCase{&L10n::contacts, u"Contacts"_s, u"Contacts"_s, u"Kontakte"_s},
        RowCase{&L10n::account, u"Account"_s, u"Compte"_s, u"Konto"_s},
        RowCase{&L10n::calvoro, u"Calvoro"_s, u"Calvoro"_s, u"Calvoro"_s},
        RowCase{&L10n::transcription, u"Transcription"_s, u"Transcription"_s, u"Transcription"_s},
        RowCase{&L10n::settings, u"Settings"_s, u"Paramètres"_s, u"Settings"_s},
        RowCase{&L10n::searchContacts, u"Search contacts"_s, u"Rechercher des contacts"_s,
                u"Search contacts"_s},
        RowCase{&L10n::searchContactsNumbers, u"Search contacts/numbers"_s, u"Rechercher contacts/numéros"_s,
                u"Search contacts/numbers"_s},
        RowCase{&L10n::notifications, u"Notifications"_s, u"Notifications"_s, u"Benachrichtigungen"_s},
        RowCase{&L10n::microphone, u"Microphone"_s, u"Microphone"_s, u"Mikrofon"_s},
        // The French name carries a combining acute accent, not a precomposed "é".
        RowCase{&L10n::camera, u"Camera"_s, u"Came\u0301ra"_s, u"Kamera"_s},
        RowCase{&L10n::accept, u"Accept"_s, u"Accepter"_s, u"Akzeptieren"_s},
        RowCase{&L10n::deny, u"Deny"_s, u"Refuser"_s, u"Ablehnen"_s},
        RowCase{&L10n::cancel, u"Cancel"_s, u"Annuler"_s, u"Abbrechen"_s}));

TEST(L10n, TheMisspeltDisabledIsWrittenRight) {
    EXPECT_EQ(en().disabled(), u"Disabled"_s);
    // The other languages keep their own texts as the screens have always shown them.
    EXPECT_EQ(fr().disabled(), u"Desactivé"_s);
    EXPECT_EQ(de().disabled(), u"Ausgeschaltet"_s);
    EXPECT_EQ(en().enabled(), u"Enabled"_s);
}

} // namespace
