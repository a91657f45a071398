/*
 * Checks version texts and compares them as digit strings of any length.
 */
#include "app/services/update/version_number.h"

namespace calvoro {

bool isVersionText(const QString& text) {
    bool digit = false;
    for (const QChar c : text) {
        // QChar::isDigit would also accept digits of other scripts.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if (c != QLatin1Char('.') && c != QLatin1Char('+'))
            return false;
    }
    return digit;
}

std::optional<QString> versionNumber(const QString& text) {
    if (!isVersionText(text)) return std::nullopt;
    QString digits;
    // Zeros are dropped only until a digit is kept: "0.50" gives "50", "5.05.09" gives "50509".
    for (const QChar c : text)
        if (c.isDigit() && (!digits.isEmpty() || c != QLatin1Char('0'))) digits.append(c);
    if (digits.isEmpty()) digits = QStringLiteral("0");
    return digits;
}

int compareVersions(const QString& a, const QString& b) {
    // A text that is no version text counts as 0.
    const QString x = versionNumber(a).value_or(QStringLiteral("0"));
    const QString y = versionNumber(b).value_or(QStringLiteral("0"));
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

} // namespace calvoro
