#pragma once

#include "base/errors.h"

#include <QByteArray>
#include <QString>

// The credentials' own encryption before they go to secure storage: AES-192 in CBC
// mode with PKCS7 padding under one fixed key (a deployment setting), a fresh IV from
// the system's secure random source for each text. The encrypted form is
// base64(IV) ":" base64(ciphertext), standard alphabet with padding.
namespace calvoro {

// Encryption before init, or a text that does not decrypt. The message says which
// step failed, never the text, the key or the plaintext.
class EncryptionError : public ErrorImpl {
public:
    explicit EncryptionError(const QString& message) : ErrorImpl(message) {}
};

class EncryptionService {
public:
    static constexpr int kKeyBytes = 24;
    static constexpr int kIvBytes = 16;

    // The process's instance.
    static EncryptionService& instance();

    // The key: the UTF-8 bytes of `keyText`, which must be 24 of them (TypeError
    // otherwise, naming no byte of it).
    void init(const QString& keyText);
    bool isInitialized() const { return !_key.isEmpty(); }

    // Both throw EncryptionError("Encryption key is not initialized.") before init.
    QString encryptData(const QString& text) const;
    // Throws EncryptionError for a text without ":", a piece that is not base64, an IV
    // that is not 16 bytes, or a ciphertext whose padding does not check. Bytes that
    // are not UTF-8 come out as replacement characters.
    QString decryptData(const QString& text) const;

    // Forgets the key (tests).
    void reset();

private:
    QByteArray _key;
};

} // namespace calvoro
