/*
 * Derives the application's texts from two lists of names: the preprocessor turns each name into a
 * key, a step of the count and a member function. A language class supplies only its code and a
 * lookup from key to text, and the base class builds the members on that lookup. A system locale
 * goes through resolveL10nLocale first, whose result lookupL10n accepts, and the object it gives
 * then answers the calls. The order of the names fixes the numbers of the keys, which the table
 * check compares with the positions of the rows.
 */
#pragma once

#include "base/errors.h"

#include <QLocale>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace calvoro {

// Every text the application shows, named after its English text. The six texts
// that take a name are listed apart: their members take the name and give the whole
// text, since the words around it differ by language.
#define CALVORO_L10N_PLAIN_TEXTS(X)                                                                          \
    X(anErrorOccurredPleaseTryAgain)                                                                         \
    X(anErrorOccurredDuringLoginPleaseVerifyYourCredentials)                                                 \
    X(anErrorOccurredDuringLoginPleaseVerifyYourDomainNameAndCredentials)                                    \
    X(badDomainNameFormat)                                                                                   \
    X(pleaseEnterTheDomainName)                                                                              \
    X(pleaseEnterYourPassword)                                                                               \
    X(pleaseEnterYourUsername)                                                                               \
    X(clickToAccessToTheVocalMessage)                                                                        \
    X(unknownDevice)                                                                                         \
    X(newIncomingCall)                                                                                       \
    X(accept)                                                                                                \
    X(deny)                                                                                                  \
    X(calvoro)                                                                                               \
    X(earpiece)                                                                                              \
    X(speaker)                                                                                               \
    X(anErrorOccurredWhenConnectingToPhoneServer)                                                            \
    X(anErrorOccurredDuringUpdate)                                                                           \
    X(secureStorageUnavailable)                                                                              \
    X(welcomeTo)                                                                                             \
    X(login)                                                                                                 \
    X(domainName)                                                                                            \
    X(identifier)                                                                                            \
    X(password)                                                                                              \
    X(keepCredentials)                                                                                       \
    X(byConnectingYouAcceptOur)                                                                              \
    X(termsOfUse)                                                                                            \
    X(and_)                                                                                                  \
    X(privacyPolicy)                                                                                         \
    X(of)                                                                                                    \
    X(updateInProgress)                                                                                      \
    X(yourApplicationWillRestart)                                                                            \
    X(skip)                                                                                                  \
    X(authorizeFollowingPermissionsToCall)                                                                   \
    X(next)                                                                                                  \
    X(notifications)                                                                                         \
    X(microphone)                                                                                            \
    X(camera)                                                                                                \
    X(phone)                                                                                                 \
    X(requiredPermission)                                                                                    \
    X(weNeedThisAuthorizationForTheAppToWorkProperly)                                                        \
    X(youMayNotReceivePhoneCallsIfYouDontEnableThisAuthorization)                                            \
    X(cancel)                                                                                                \
    X(openAppSettings)                                                                                       \
    X(keyboard)                                                                                              \
    X(recent)                                                                                                \
    X(voiceMessaging)                                                                                        \
    X(contacts)                                                                                              \
    X(account)                                                                                               \
    X(close)                                                                                                 \
    X(acceptAndHoldOthers)                                                                                   \
    X(acceptAndStopOthers)                                                                                   \
    X(actionRequired)                                                                                        \
    X(whatDoYouWantToDo)                                                                                     \
    X(welcome)                                                                                               \
    X(settings)                                                                                              \
    X(configureAbsence)                                                                                      \
    X(logout)                                                                                                \
    X(find)                                                                                                  \
    X(our)                                                                                                   \
    X(searchContactsNumbers)                                                                                 \
    X(noContactFound)                                                                                        \
    X(anErrorOccurredDuringContactsSync)                                                                     \
    X(contactSuccessfullySynced)                                                                             \
    X(back)                                                                                                  \
    X(hangup)                                                                                                \
    X(hold)                                                                                                  \
    X(resume)                                                                                                \
    X(keypad)                                                                                                \
    X(muted)                                                                                                 \
    X(unmuted)                                                                                               \
    X(enabled)                                                                                               \
    X(disabled)                                                                                              \
    X(new_)                                                                                                  \
    X(transfer)                                                                                              \
    X(voiceCall)                                                                                             \
    X(videoCall)                                                                                             \
    X(minimize)                                                                                              \
    X(changeInputPeripheral)                                                                                 \
    X(changeOutputPeripheral)                                                                                \
    X(enterNumberToTransferTheCall)                                                                          \
    X(enterNumber)                                                                                           \
    X(supervisedTransfer)                                                                                    \
    X(today)                                                                                                 \
    X(messageTitle)                                                                                          \
    X(transcription)                                                                                         \
    X(displayTranscription)                                                                                  \
    X(noAvailableTranscription)                                                                              \
    X(notListened)                                                                                           \
    X(impossibleToStartAudioDuringACall)                                                                     \
    X(unableToPlayTheVoiceMessage)                                                                           \
    X(deleteVocalMessage)                                                                                    \
    X(delete_)                                                                                               \
    X(callSettings)                                                                                          \
    X(peripherals)                                                                                           \
    X(callingPermissions)                                                                                    \
    X(doNotDisturb)                                                                                          \
    X(specificActionForIncomingCall)                                                                         \
    X(transferToAPhoneNumber)                                                                                \
    X(transferToADialplan)                                                                                   \
    X(noAvailableDialplan)                                                                                   \
    X(searchContacts)                                                                                        \
    X(changesAppliedSuccessfully)                                                                            \
    X(inputPeripheral)                                                                                       \
    X(outputPeripheral)                                                                                      \
    X(pageNotFound)                                                                                          \
    X(transferFailed)                                                                                        \
    X(noCalls)                                                                                               \
    X(noVoiceMessages)                                                                                       \
    X(noContacts)                                                                                            \
    X(noResults)                                                                                             \
    X(theListCouldNotBeLoaded)                                                                               \
    X(loading)

// These names need a list of their own because their members have another signature, taking the
// value to insert. Moving a name from one list to the other therefore changes how it is called,
// and also the key numbers, since this list is expanded after the plain one. A name may stand in
// one list only: in both it would declare the same enumerator twice, which does not compile.
#define CALVORO_L10N_NAMED_TEXTS(X)                                                                          \
    X(answerCallFrom)                                                                                        \
    X(areYouSureYouWantToDeleteThisMessageOf)                                                                \
    X(confirmTransferFrom)                                                                                   \
    X(incomingCallFrom)                                                                                      \
    X(newVocalMessageFrom)                                                                                   \
    X(welcomeToCalvoro)

// One value per text, the key of the three language tables.
enum class L10nKey : int {
// Each enumerator brings its own comma, so the two lists can be expanded one after the other; the
// comma left after the last one is allowed. The underscore at the end of and_, new_ and delete_ is
// needed because the bare words are reserved in C++.
#define CALVORO_L10N_ENUMERATOR(name) name,
    // No enumerator has an explicit value, so the keys run from 0 without a gap:
    // anErrorOccurredPleaseTryAgain is 0, and answerCallFrom comes directly after loading. The
    // named texts thus take the highest numbers, with welcomeToCalvoro at kL10nTextCount - 1. A
    // name inserted in the middle moves all later keys up by one, so its row must go to the same
    // place in each language table.
    CALVORO_L10N_PLAIN_TEXTS(CALVORO_L10N_ENUMERATOR) CALVORO_L10N_NAMED_TEXTS(CALVORO_L10N_ENUMERATOR)
#undef CALVORO_L10N_ENUMERATOR
};

// The expansion reads 0 +1 +1 and so on, one step for each name, whose spelling the macro ignores.
// The sum is one more than the highest key. Because it comes from the same lists as the keys, the
// two cannot drift apart: a new name raises the count, and a table without a row for it no longer
// passes isCompleteL10nTable.
inline constexpr std::size_t kL10nTextCount = 0
#define CALVORO_L10N_COUNT(name) +1
    CALVORO_L10N_PLAIN_TEXTS(CALVORO_L10N_COUNT) CALVORO_L10N_NAMED_TEXTS(CALVORO_L10N_COUNT);
#undef CALVORO_L10N_COUNT

// The place of the name in a named text's table entry.
inline constexpr QStringView kL10nNamePlaceholder = u"%1";

// One row of a language table.
struct L10nRow {
    // Repeats what the row's position should already say. The check needs both, since without the
    // stored key two swapped rows could not be told from correct ones.
    L10nKey key;
    // The view does not own its characters, so they must outlive the row. A string literal meets
    // this, and also lets the table be a constant expression.
    QStringView text;
};

// True when a table holds every key once, in the enumeration's order, each with a text.
template <std::size_t N> constexpr bool isCompleteL10nTable(const L10nRow (&rows)[N]) {
    // N is deduced from the array itself, so a missing or surplus row is caught here before a row
    // is read. Equal sizes are also what makes the loop below sufficient: if each of the
    // kL10nTextCount positions holds its own key, no key can be missing.
    if (N != kL10nTextCount) return false;
    for (std::size_t i = 0; i < N; ++i) {
        // One comparison covers order, gaps and duplicates. If rows 3 and 4 were swapped, row 3
        // would hold key 4 and the check would fail at i = 3; if key 3 stood in both rows, it
        // would fail at i = 4. The cast is needed because a scoped enumeration does not convert to
        // a number by itself.
        if (static_cast<std::size_t>(rows[i].key) != i || rows[i].text.isEmpty()) return false;
    }
    // From here on the number of a key can serve directly as an index into the table. The result
    // says nothing about placeholders: a named text without one passes too, and withName then
    // returns it without the name.
    return true;
}

// The texts of one language. The three languages are constant objects without state;
// lookupL10n gives the one of a locale.
class L10n {
public:
    // Virtual because the languages are used through this base class. The objects that lookupL10n
    // refers to are static, so a caller must not delete them.
    virtual ~L10n() = default;

    // The language's own code: "fr", "en" or "de".
    virtual QString languageCode() const = 0;
    // The text of a key as the table holds it; a named text keeps its placeholder.
    virtual QStringView text(L10nKey key) const = 0;

// The parameter is replaced both in the member's name and after L10nKey::, so login() can only ask
// for L10nKey::login. The members are not virtual themselves; the language comes in through the
// virtual text(). Its view is copied into a new QString, which the caller may keep or change
// without touching the table.
#define CALVORO_L10N_PLAIN_MEMBER(name)                                                                      \
    QString name() const {                                                                                   \
        return text(L10nKey::name).toString();                                                               \
    }
    // A name added to the list gets its member here without further code, though each language
    // still needs its row. No plain text may be called languageCode, because that would declare
    // the function above a second time.
    CALVORO_L10N_PLAIN_TEXTS(CALVORO_L10N_PLAIN_MEMBER)
#undef CALVORO_L10N_PLAIN_MEMBER

#define CALVORO_L10N_NAMED_MEMBER(name)                                                                      \
    QString name(const QString& value) const {                                                               \
        return withName(L10nKey::name, value);                                                               \
    }
    CALVORO_L10N_NAMED_TEXTS(CALVORO_L10N_NAMED_MEMBER)
#undef CALVORO_L10N_NAMED_MEMBER

    // The text of a key with the name put in its place (a plain text is returned whole).
    QString withName(L10nKey key, const QString& value) const;
};

// Also the language of last resort: resolveL10nLocale falls back to French when the system gives
// no locale or one in an unsupported language.
class L10nFr final : public L10n {
public:
    // Only the language, without a country: a "fr_CA" locale also leads to "fr". The literal's
    // data is laid out at compile time, so the call allocates nothing.
    QString languageCode() const override { return QStringLiteral("fr"); }
    // An override must return a view of characters that outlive the call. A view of a local
    // QString would dangle before the calling member could copy it.
    QStringView text(L10nKey key) const override;
};

// Serves all English locales alike, so "en_US" and "en_GB" lead to the same object and the same
// wording.
class L10nEn final : public L10n {
public:
    QString languageCode() const override { return QStringLiteral("en"); }
    QStringView text(L10nKey key) const override;
};

// A further language takes more than a class like this one: it also needs a case in lookupL10n, a
// place in isSupportedL10nLocale and an entry in supportedL10nLocales. With the entry but not the
// case, resolveL10nLocale would hand out a locale for which lookupL10n throws.
class L10nDe final : public L10n {
public:
    QString languageCode() const override { return QStringLiteral("de"); }
    QStringView text(L10nKey key) const override;
};

// Loading texts for a language other than French, English or German.
class UnsupportedLocaleError : public StackErrorOf<std::invalid_argument> {
public:
    // Explicit, so that a plain string does not turn into an error object unnoticed. The message
    // from lookupL10n carries the whole locale name, for example "es_ES", although the language
    // alone decided.
    explicit UnsupportedLocaleError(const QString& message) : StackErrorOf(message) {}
};

// The texts of the locale's language: "de", "en" or "fr"; any other language throws
// UnsupportedLocaleError. The objects live for the whole process.
const L10n& lookupL10n(const QLocale& locale);

// True when the locale's language has texts of its own.
bool isSupportedL10nLocale(const QLocale& locale);

// The locales the application offers, in order of preference: French, English, German.
const QList<QLocale>& supportedL10nLocales();

// The application's locale for the system's preferred one: that locale itself, with its
// country and script, when its language is French, English or German (as Qt reads the
// code, so a deprecated code such as "iw" counts as its current one), else French.
QLocale resolveL10nLocale(const std::optional<QLocale>& preferred);

} // namespace calvoro
