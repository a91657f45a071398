/*
 * Checks that encryptData and decryptData agree with the openssl command on AES-192 in CBC mode,
 * so that neither half is tested only against the other. The text exchanged is the IV in base64, a
 * colon, then the ciphertext in base64. Every fixture test draws a new key in SetUp, gives it to
 * the service, and keeps it for the openssl helper, which passes the same bytes in hex. The rest
 * pins the failures: no key, a key of the wrong length, and texts that break at one decoding step,
 * each recognised by its exact message.
 */
#include "app/managers/encryption/encryption_service.h"

#include "support/printers.h"

#include "base/random.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <openssl/rand.h>

namespace calvoro {
namespace {

// The credentials' cipher against the openssl command in both directions, with a
// key the test draws itself.
class EncryptionServiceTest : public ::testing::Test {
protected:
    // The key is new for each test, so no expected ciphertext can be written down as a constant.
    // keyText stays in the fixture because the command needs the same key as the service.
    void SetUp() override {
        keyText = createRandomToken(EncryptionService::kKeyBytes);
        service.init(keyText);
    }

    // Runs `openssl enc -aes-192-cbc` with the key and IV in hex, base64 on one line;
    // its standard output, or a test failure.
    QByteArray openssl(bool decrypt, const QByteArray& iv, const QByteArray& input,
                       const QStringList& more = {}) {
        // The key is the UTF-8 bytes of keyText, so its 24 bytes become 48 hex digits here. With
        // -A the base64 is read and written as a single line, which is the form the service uses
        // after its colon.
        QStringList arguments{QStringLiteral("enc"), QStringLiteral("-aes-192-cbc"),
                              QStringLiteral("-K"),  QString::fromLatin1(keyText.toUtf8().toHex()),
                              QStringLiteral("-iv"), QString::fromLatin1(iv.toHex()),
                              QStringLiteral("-A"),  QStringLiteral("-base64")};
        if (decrypt) arguments << QStringLiteral("-d");
        arguments << more;
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        process.write(input);
        // The command reads its input to the end, so without closing the channel it would keep
        // waiting and the ten-second limit below would expire.
        process.closeWriteChannel();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one. After a failure the caller still goes on with
        // whatever output there is.
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }
    // Without padding the input has to be a whole number of 16-byte blocks, and the result is
    // exactly as long as the input before base64.
    QByteArray opensslNoPadding(const QByteArray& iv, const QByteArray& input) {
        return openssl(false, iv, input, {QStringLiteral("-nopad")}).trimmed();
    }

    QString keyText;
    EncryptionService service;
};

// Holds characters of one, two, three and four bytes in UTF-8, so a conversion through Latin-1 or
// a cut in the wrong place would show.
const QString kPlain = QStringLiteral("jean.dupont@exemple.fr — mot de passe: é€😀");

TEST_F(EncryptionServiceTest, OpensslDecryptsWhatItEncrypts) {
    const QString encrypted = service.encryptData(kPlain);
    const QStringList pieces = encrypted.split(QLatin1Char(':'));
    ASSERT_EQ(pieces.size(), 2);
    const QByteArray iv = QByteArray::fromBase64(pieces[0].toLatin1());
    ASSERT_EQ(iv.size(), 16);
    // The command checks and strips the padding itself, so equality also proves that the service
    // pads the way openssl does.
    EXPECT_EQ(QString::fromUtf8(openssl(true, iv, pieces[1].toLatin1())), kPlain);
}

TEST_F(EncryptionServiceTest, DecryptsWhatOpensslEncrypts) {
    QByteArray iv(16, '\0');
    // RAND_bytes returns 1 on success; with any other result the IV would not be random.
    ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16), 1);
    const QByteArray ciphertext = openssl(false, iv, kPlain.toUtf8()).trimmed();
    EXPECT_EQ(service.decryptData(QString::fromLatin1(iv.toBase64()) + QLatin1Char(':') +
                                  QString::fromLatin1(ciphertext)),
              kPlain);
}

TEST_F(EncryptionServiceTest, ReplacesMalformedUtf8WhenDecrypting) {
    QByteArray iv(16, '\x07');
    // The literal is split in two because a hex escape takes every hex digit after it, and b is
    // one. The byte ff never occurs in UTF-8, so these three bytes decode to a, U+FFFD and b: the
    // service replaces the bad byte and does not throw.
    const QByteArray ciphertext = openssl(false, iv,
                                          QByteArray("a\xff"
                                                     "b"))
                                      .trimmed();
    EXPECT_EQ(service.decryptData(QString::fromLatin1(iv.toBase64()) + QLatin1Char(':') +
                                  QString::fromLatin1(ciphertext)),
              QStringLiteral("a\uFFFDb"));
}

TEST_F(EncryptionServiceTest, TheSameTextTwiceGivesTwoResultsThatBothDecrypt) {
    const QString first = service.encryptData(kPlain);
    const QString second = service.encryptData(kPlain);
    EXPECT_NE(first, second);
    // With the same key and text, CBC gives the same ciphertext whenever the IV is the same, so
    // the IV part itself must differ between two calls.
    EXPECT_NE(first.section(QLatin1Char(':'), 0, 0), second.section(QLatin1Char(':'), 0, 0));
    EXPECT_EQ(service.decryptData(first), kPlain);
    EXPECT_EQ(service.decryptData(second), kPlain);
}

TEST_F(EncryptionServiceTest, TheEmptyTextIsOneBlockOfPadding) {
    const QString encrypted = service.encryptData(QString());
    // Base64 turns 16 bytes into 24 characters. The IV is always 16 bytes, and the empty text
    // still fills one 16-byte block with padding alone, so both parts have the same length.
    EXPECT_EQ(encrypted.section(QLatin1Char(':'), 0, 0).size(), 24);
    EXPECT_EQ(encrypted.section(QLatin1Char(':'), 1).size(), 24);
    EXPECT_EQ(service.decryptData(encrypted), QString());
}

TEST(EncryptionService, RefusesBothOperationsBeforeInit) {
    EncryptionService service;
    // The text aaaa:bbbb has an IV of only 3 bytes, yet the expected message is about the key: the
    // key is checked before the text is taken apart.
    for (const auto& operation :
         {std::function<void()>([&] { service.encryptData(QStringLiteral("x")); }),
          std::function<void()>([&] { service.decryptData(QStringLiteral("aaaa:bbbb")); })}) {
        try {
            operation();
            // Unlike FAIL, this does not leave the test, so the second operation is tried even
            // when the first one does not throw.
            ADD_FAILURE() << "no error";
        } catch (const EncryptionError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Encryption key is not initialized."));
        }
    }
}

TEST(EncryptionService, RefusesAKeyThatIsNot24Bytes) {
    EncryptionService service;
    // One byte short. The next case has the right number of characters, which shows that the
    // length is counted in UTF-8 bytes.
    EXPECT_THROW(service.init(QString(23, QLatin1Char('k'))), TypeError);
    // 24 characters, but 25 bytes of UTF-8.
    EXPECT_THROW(service.init(QString(23, QLatin1Char('k')) + QStringLiteral("é")), TypeError);
    // A refused key must leave the service uninitialised, not half set up.
    EXPECT_FALSE(service.isInitialized());
}

// Texts that do not decrypt: each fails with an error the caller can catch, whose
// message says which step failed.
struct BadText {
    const char* name;
    // Takes the service so that a case can start from a text encrypted under this test's own key
    // and damage just one part of it.
    std::function<QString(const EncryptionService&)> make;
    const char* message;
};

// Derives from the fixture, so each case gets its own key and an initialised service before make
// runs.
class EncryptionServiceBadText : public EncryptionServiceTest,
                                 public ::testing::WithParamInterface<BadText> {};

TEST_P(EncryptionServiceBadText, FailsWithTheErrorOfItsStep) {
    const QString text = GetParam().make(service);
    try {
        service.decryptData(text);
        FAIL() << "no error";
    } catch (const EncryptionError& error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EncryptionServiceBadText,
    ::testing::Values(
        BadText{"NoColon",
                [](const EncryptionService& s) { return s.encryptData(kPlain).remove(QLatin1Char(':')); },
                "The encrypted text has no ':'."},
        BadText{"IvNotBase64",
                [](const EncryptionService& s) {
                    return QStringLiteral("*!*:") + s.encryptData(kPlain).section(QLatin1Char(':'), 1);
                },
                "The IV is not base64."},
        BadText{"CiphertextNotBase64",
                [](const EncryptionService& s) {
                    return s.encryptData(kPlain).section(QLatin1Char(':'), 0, 0) + QStringLiteral(":é!");
                },
                "The ciphertext is not base64."},
        BadText{"ShortIv",
                [](const EncryptionService& s) {
                    // AAAA is valid base64 but decodes to 3 bytes, so it passes the base64 check
                    // and fails on the length.
                    return QStringLiteral("AAAA:") + s.encryptData(kPlain).section(QLatin1Char(':'), 1);
                },
                "The IV is not 16 bytes."},
        BadText{"CiphertextNotWholeBlocks",
                [](const EncryptionService& s) {
                    // Again 3 bytes: valid base64, but less than one block, which is reported as a
                    // padding failure and not under a message of its own.
                    return s.encryptData(kPlain).section(QLatin1Char(':'), 0, 0) + QStringLiteral(":AAAA");
                },
                "The ciphertext's padding does not check."},
        BadText{"EmptyCiphertext",
                [](const EncryptionService& s) {
                    // The empty part passes as base64, but even an empty plaintext has one block
                    // of padding, so no bytes at all cannot be a valid ciphertext.
                    return s.encryptData(kPlain).section(QLatin1Char(':'), 0, 0) + QStringLiteral(":");
                },
                "The ciphertext's padding does not check."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncryptionServiceTest, ABlockWhosePaddingDoesNotCheckFails) {
    // One block encrypted without padding whose last byte, 0, is no PKCS7 padding.
    const QByteArray iv(16, '\x01');
    // With the default padding openssl would append a valid block of its own and the decryption
    // would succeed.
    const QByteArray ciphertext = opensslNoPadding(iv, QByteArray(16, '\0'));
    try {
        service.decryptData(QString::fromLatin1(iv.toBase64()) + QLatin1Char(':') +
                            QString::fromLatin1(ciphertext));
        FAIL() << "no error";
    } catch (const EncryptionError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("The ciphertext's padding does not check."));
    }
}

} // namespace
} // namespace calvoro
