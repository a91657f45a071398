/*
 * Picks the language table for a locale and puts names into its texts. Only the language is
 * compared; country and script play no part. What resolveL10nLocale returns has a language that
 * lookupL10n accepts, so the two can be chained: "de_AT" stays "de_AT" and gets the German texts,
 * while "es_ES" becomes French.
 */
#include "app/i18n/l10n.h"

namespace calvoro {

QString L10n::withName(L10nKey key, const QString& value) const {
    QString whole = text(key).toString();
    // One pass: a placeholder inside the name itself is left alone.
    const qsizetype at = whole.indexOf(kL10nNamePlaceholder);
    // With the text "From %1" and the name "A%1" the result is "From A%1".
    if (at >= 0) whole.replace(at, kL10nNamePlaceholder.size(), value);
    return whole;
}

bool isSupportedL10nLocale(const QLocale& locale) {
    const QLocale::Language language = locale.language();
    return language == QLocale::French || language == QLocale::English || language == QLocale::German;
}

const L10n& lookupL10n(const QLocale& locale) {
    static const L10nFr fr;
    static const L10nEn en;
    static const L10nDe de;
    switch (locale.language()) {
    case QLocale::German:
        return de;
    case QLocale::English:
        return en;
    case QLocale::French:
        return fr;
    default:
        throw UnsupportedLocaleError(
            QStringLiteral("L10n.delegate failed to load unsupported locale \"%1\".").arg(locale.name()));
    }
}

const QList<QLocale>& supportedL10nLocales() {
    static const QList<QLocale> locales{QLocale(QLocale::French), QLocale(QLocale::English),
                                        QLocale(QLocale::German)};
    return locales;
}

QLocale resolveL10nLocale(const std::optional<QLocale>& preferred) {
    if (preferred) {
        // QLocale has already replaced a deprecated language code by its current one.
        for (const QLocale& supported : supportedL10nLocales()) {
            if (preferred->language() == supported.language()) return *preferred;
        }
    }
    // The first entry is the fallback, so reordering that list changes the default language.
    return supportedL10nLocales().front();
}

} // namespace calvoro
