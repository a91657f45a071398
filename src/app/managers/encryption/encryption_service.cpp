/*
 * Encrypts texts under a key kept in the process and decrypts them again, with crypt making the
 * OpenSSL pass in both directions. init has to set the key first. encryptData draws an IV, runs
 * crypt and joins both parts into one text; decryptData splits that text, checks the IV and runs
 * crypt the other way. crypt reports a refusal as an empty optional, which its callers turn into
 * exceptions.
 */
#include "app/managers/encryption/encryption_service.h"

#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>

namespace calvoro {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const QString kNotInitialized = QStringLiteral("Encryption key is not initialized.");

// One pass of AES-192-CBC with PKCS7 padding; none when OpenSSL refuses (for a
// decryption: a length or padding that does not check).
std::optional<QByteArray> crypt(bool encrypt, const QByteArray& key, const QByteArray& iv,
                                const QByteArray& input) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) return std::nullopt;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    // OpenSSL gets bare pointers and reads 24 key bytes and 16 IV bytes whatever the arrays hold.
    // init and the two callers guarantee those sizes.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_192_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // Padding can make the output up to one block longer than the input, hence the spare block.
    QByteArray output(input.size() + EVP_MAX_BLOCK_LENGTH, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) != 1)
        return std::nullopt;
    if (EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) return std::nullopt;
    // Cuts off what was not written. A text of 20 bytes gives 16 from the update and 16 from the
    // final step, so 32 remain.
    output.truncate(written + last);
    return output;
}

QByteArray decodeBase64(const QString& piece, const char* what) {
    const auto decoded =
        QByteArray::fromBase64Encoding(piece.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns anything beyond Latin-1 into '?', which the strict decoding refuses.
    if (!decoded) throw EncryptionError(QStringLiteral("The %1 is not base64.").arg(QLatin1String(what)));
    return *decoded;
}

} // namespace

EncryptionService& EncryptionService::instance() {
    static EncryptionService service;
    return service;
}

void EncryptionService::init(const QString& keyText) {
    const QByteArray key = keyText.toUtf8();
    // Bytes count, not characters: 24 characters with one "é" among them make 25 bytes and are
    // refused. A refused key leaves an earlier one in place.
    if (key.size() != kKeyBytes)
        throw TypeError(QStringLiteral("The credential key must be %1 bytes of UTF-8, not %2.")
                            .arg(kKeyBytes)
                            .arg(key.size()));
    _key = key;
}

void EncryptionService::reset() {
    // Overwrites the bytes first, as clear alone only releases the buffer.
    _key.fill('\0');
    _key.clear();
}

QString EncryptionService::encryptData(const QString& text) const {
    if (!isInitialized()) throw EncryptionError(kNotInitialized);
    QByteArray iv(kIvBytes, Qt::Uninitialized);
    // The array is uninitialized, so a failed draw has to stop here.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kIvBytes) != 1)
        throw EncryptionError(QStringLiteral("The secure random source gave no IV."));
    const auto ciphertext = crypt(true, _key, iv, text.toUtf8());
    if (!ciphertext) throw EncryptionError(QStringLiteral("The encryption failed."));
    return QString::fromLatin1(iv.toBase64()) + QLatin1Char(':') +
           QString::fromLatin1(ciphertext->toBase64());
}

QString EncryptionService::decryptData(const QString& text) const {
    if (!isInitialized()) throw EncryptionError(kNotInitialized);
    // The base64 alphabet has no ':', so the first one ends the IV.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) throw EncryptionError(QStringLiteral("The encrypted text has no ':'."));
    const QByteArray iv = decodeBase64(text.left(colon), "IV");
    // Only the piece up to a further ':' is the ciphertext.
    const qsizetype end = text.indexOf(QLatin1Char(':'), colon + 1);
    // For "AA:BB:CC", colon is 2 and end is 5, so 5 - 2 - 1 = 2 characters, "BB", are taken. A
    // length of -1 takes the rest.
    const QByteArray ciphertext =
        decodeBase64(text.mid(colon + 1, end < 0 ? -1 : end - colon - 1), "ciphertext");
    if (iv.size() != kIvBytes) throw EncryptionError(QStringLiteral("The IV is not %1 bytes.").arg(kIvBytes));
    const auto plaintext = crypt(false, _key, iv, ciphertext);
    if (!plaintext) throw EncryptionError(QStringLiteral("The ciphertext's padding does not check."));
    // Malformed UTF-8 becomes replacement characters rather than an error.
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(*plaintext);
}

} // namespace calvoro
