/*
 * Picks the French or the English page by the locale's language and appends its name to the site's
 * path.
 */
#include "views/login/legal_pages.h"

#include <QRegularExpression>

namespace calvoro {
namespace {

bool frenchLocale(const QString& localeName) {
    static const QRegularExpression separator(QStringLiteral("[-_]"));
    // fr_CA and fr-FR both give fr; the comparison minds case, so FR counts as not French.
    return localeName.section(separator, 0, 0) == QLatin1String("fr");
}

QUrl sitePage(const QUrl& website, const QString& page) {
    QUrl url = website;
    QString path = url.path();
    // One closing slash is dropped before the join: /site and /site/ both give /site/usage.html,
    // and an empty path gives /usage.html.
    if (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QLatin1Char('/') + page);
    return url;
}

} // namespace

QUrl termsOfUseUrl(const QUrl& website, const QString& localeName) {
    return sitePage(website, frenchLocale(localeName) ? QStringLiteral("usage.html")
                                                      : QStringLiteral("usage_en.html"));
}

QUrl privacyPolicyUrl(const QUrl& website, const QString& localeName) {
    return sitePage(website, frenchLocale(localeName) ? QStringLiteral("privacy_all.html")
                                                      : QStringLiteral("privacy_en.html"));
}

} // namespace calvoro
