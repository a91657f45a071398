#include "sip/ua/normalize_target.h"

#include "sip/grammar/escaping.h"
#include "sip/grammar/uri.h"

#include <QRegularExpression>
#include <QStringList>

namespace calvoro::sip {

namespace {

// A leading "sip:", "sips:" or "tel:" in any case.
qsizetype schemePrefixLength(const QString& user) {
    for (QLatin1String scheme : {QLatin1String("sip:"), QLatin1String("sips:"), QLatin1String("tel:")})
        if (user.startsWith(scheme, Qt::CaseInsensitive)) return scheme.size();
    return 0;
}

// ^[-.()]*\+?[0-9\-.()]+$: a telephone number written with visual separators.
bool isVisualPhoneNumber(const QString& user) {
    static const QRegularExpression pattern(QStringLiteral("^[-.()]*\\+?[0-9\\-.()]+$"));
    return pattern.match(user).hasMatch();
}

} // namespace

std::shared_ptr<URI> normalizeTarget(const std::optional<QString>& target,
                                     const std::optional<QString>& domain) {
    if (!target) return nullptr;
    const QStringList pieces = target->split(QLatin1Char('@'));
    QString user;
    QString host;
    if (pieces.size() == 1) {
        if (!domain) return nullptr;
        user = *target;
        host = *domain;
    } else {
        // "a@b@host": the host is the last piece, the rest is the user.
        host = pieces.last();
        user = pieces.mid(0, pieces.size() - 1).join(QLatin1Char('@'));
    }
    user.remove(0, schemePrefixLength(user));
    if (isVisualPhoneNumber(user)) {
        user.remove(QLatin1Char('-'));
        user.remove(QLatin1Char('.'));
        user.remove(QLatin1Char('('));
        user.remove(QLatin1Char(')'));
    }
    return URI::parse(QStringLiteral("sip:") + escapeUser(user) + QLatin1Char('@') + host);
}

} // namespace calvoro::sip
