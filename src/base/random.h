#pragma once

#include <QString>

// Random values, all from the system's cryptographic source: branches, tags,
// Call-IDs and client nonces must not be guessable.
namespace calvoro {

// Uniform in 0 .. 2147483646 (below 2^31 - 1).
qint32 randomInt31();
// Uniform in [0, 1).
double randomDouble();
// length characters drawn uniformly from a-z and 0-9; empty for length <= 0.
QString createRandomToken(int length);
// A From/To tag: createRandomToken(10).
QString newTag();
// A random version-4 UUID, lower case, 8-4-4-4-12 hexadecimal digits.
QString newUUID();

} // namespace calvoro
