#pragma once

#include <QLocale>
#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace calvoro::testing {

// What an empty list says in one language: nothing there, loading, not loaded, and no
// match for the search.
struct EmptyListCase {
    QLocale locale;
    QString none;
    QString loading;
    QString failed;
    QString noMatch;
};

// The cases in French, English and German, in that order: a list's own texts for none
// and no match, the notes every list shares for loading and a failed load.
inline std::vector<EmptyListCase> emptyListCases(const std::array<QString, 3>& none,
                                                 const std::array<QString, 3>& noMatch) {
    return {
        {QLocale(QLocale::French, QLocale::France), none[0], QStringLiteral("Chargement…"),
         QStringLiteral("La liste n'a pas pu être chargée"), noMatch[0]},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), none[1], QStringLiteral("Loading…"),
         QStringLiteral("The list could not be loaded"), noMatch[1]},
        {QLocale(QLocale::German, QLocale::Germany), none[2], QStringLiteral("Wird geladen…"),
         QStringLiteral("Die Liste konnte nicht geladen werden"), noMatch[2]},
    };
}

inline std::string emptyListCaseName(const ::testing::TestParamInfo<EmptyListCase>& info) {
    return QLocale::languageToCode(info.param.locale.language()).toStdString();
}

} // namespace calvoro::testing
