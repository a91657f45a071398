#pragma once

#include <QString>

#include <optional>

// Version texts as the provisioning server announces them ("5.05.10", "5.05.09+1").
// A version's number is its text with every "+" and "." removed; numbers compare as
// digit strings (leading zeros dropped, the longer one greater, else digit by digit),
// so no announced value can overflow.
namespace calvoro {

// The build's own version text.
inline const QString kBuildVersion = QStringLiteral("5.05.09");

// Whether `text` is made of decimal digits, "." and "+" alone, with at least one digit.
bool isVersionText(const QString& text);

// The digits of a version text, leading zeros dropped ("0" for all zeros); none when
// it is not a version text.
std::optional<QString> versionNumber(const QString& text);

// <0, 0 or >0 as the number of `a` is smaller than, equal to or greater than that of
// `b`; both must be version texts.
int compareVersions(const QString& a, const QString& b);

} // namespace calvoro
