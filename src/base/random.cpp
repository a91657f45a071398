#include "base/random.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QUuid>

namespace calvoro {

qint32 randomInt31() {
    // 31 random bits, drawing again on the one value out of range: exactly uniform
    // (QRandomGenerator::bounded scales without rejecting, which is slightly biased).
    for (;;) {
        const quint32 bits = QRandomGenerator::system()->generate() >> 1;
        if (bits < 2147483647u) return qint32(bits);
    }
}

double randomDouble() {
    return QRandomGenerator::system()->generateDouble();
}

QString createRandomToken(int length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kSize = sizeof kAlphabet - 1;
    // The largest multiple of 36 that fits a byte: bytes at or above it are
    // rejected, so every character is exactly equally likely.
    constexpr unsigned kLimit = 256 - 256 % kSize;
    QString out;
    if (length <= 0) return out;
    out.reserve(length);
    QRandomGenerator* source = QRandomGenerator::system();
    while (out.size() < length) {
        quint32 word = source->generate();
        for (int i = 0; i < 4 && out.size() < length; ++i, word >>= 8) {
            const unsigned byte = word & 0xFF;
            if (byte < kLimit) out.append(QLatin1Char(kAlphabet[byte % kSize]));
        }
    }
    return out;
}

QString newTag() {
    return createRandomToken(10);
}

QString newUUID() {
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    bytes[6] = char((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
}

} // namespace calvoro
