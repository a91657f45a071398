#pragma once

#include <QString>
#include <QUrl>

namespace calvoro {

// The legal pages of the maker's site for the platform's locale name: French pages
// when its language (before the first "-" or "_") is French, else the English ones.
QUrl termsOfUseUrl(const QUrl& website, const QString& localeName);
QUrl privacyPolicyUrl(const QUrl& website, const QString& localeName);

} // namespace calvoro
