#include <QTest>

#include "platform/crypto.h"
#include "platform/crypto_known_answers.h"

using namespace velk::crypto;
using namespace velk::crypto::known;

class TestCrypto : public QObject {
    Q_OBJECT
private slots:
    void sha256KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("hex");
        for (const Sha256Answer& answer : sha256Answers()) {
            QTest::newRow(answer.name) << answer.input << answer.hex;
        }
    }
    void sha256KnownAnswers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, hex);
        QCOMPARE(hexOf(Sha256::of(input)), hex);
    }

    void sha256InPiecesEqualsOneShot_data()
    {
        QTest::addColumn<QList<int>>("chunkSizes");
        for (const Pieces& piece : pieces()) {
            QTest::newRow(piece.name) << piece.sizes;
        }
    }
    void sha256InPiecesEqualsOneShot()
    {
        QFETCH(QList<int>, chunkSizes);
        QCOMPARE(hexOf(hashInPieces(patternedMebibyte(), chunkSizes)), QByteArray(kPatternedMebibyteSha256));
    }

    // A digest taken starts the next one afresh, and a moved hash carries on where it was.
    void sha256FinishStartsOverAndMoves()
    {
        Sha256 hash;
        hash.update("ab", 2);
        Sha256 moved = std::move(hash);
        moved.update("c", 1);
        QCOMPARE(moved.finish(), Sha256::of("abc"));
        moved.update("abc", 3);
        QCOMPARE(moved.finish(), Sha256::of("abc"));
        hash = std::move(moved);
        QCOMPARE(hash.finish(), Sha256::of(""));
    }

    void sha256FieldForm_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<bool>("valid");
        const QByteArray hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("lower-case") << "sha256:" + hex << true;
        QTest::newRow("upper-case digits") << "sha256:" + hex.toUpper() << false;
        QTest::newRow("one upper-case digit") << "sha256:" + hex.left(63) + "D" << false;
        QTest::newRow("upper-case prefix") << "SHA256:" + hex << false;
        QTest::newRow("no prefix") << hex << false;
        QTest::newRow("other algorithm") << "sha512:" + hex << false;
        QTest::newRow("one digit short") << "sha256:" + hex.left(63) << false;
        QTest::newRow("one digit more") << "sha256:" + hex + "0" << false;
        QTest::newRow("not a digit") << "sha256:" + hex.left(63) + "g" << false;
        QTest::newRow("blank before") << " sha256:" + hex << false;
        QTest::newRow("line end after") << "sha256:" + hex + "\r" << false;
        QTest::newRow("blank inside") << "sha256: " + hex.left(63) << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void sha256FieldForm()
    {
        QFETCH(QByteArray, field);
        QFETCH(bool, valid);
        const auto digest = parseSha256Field(field);
        QCOMPARE(digest.has_value(), valid);
        if (valid) {
            QCOMPARE(*digest, Sha256::of("abc"));
            QCOMPARE(velk::crypto::sha256Field(*digest), field);
        }
    }

    void ed25519_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("good");
        for (const Ed25519Case& c : ed25519Cases()) {
            QTest::newRow(c.name) << c.key << c.message << c.signature << c.good;
        }
    }
    void ed25519()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        QFETCH(bool, good);
        QCOMPARE(verifyEd25519(key, message, signature), good);
    }

    void publicKeyText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("key"); // empty: refused
        const QByteArray pem = "-----BEGIN PUBLIC KEY-----\n" + kKey2Base64 + "\n-----END PUBLIC KEY-----\n";
        QTest::newRow("PEM") << pem << kKey2;
        QTest::newRow("PEM with CR LF") << QByteArray(pem).replace("\n", "\r\n") << kKey2;
        QTest::newRow("PEM after explanatory text") << "A key for tests.\n" + pem << kKey2;
        QTest::newRow("base64 of the DER") << kKey2Base64 << kKey2;
        QTest::newRow("base64 with a line end") << kKey2Base64 + "\n" << kKey2;
        QTest::newRow("base64 of the raw key") << kKey2.toBase64() << QByteArray();
        QTest::newRow("base64 of another algorithm's key")
            << (kX25519SpkiPrefix + kKey2).toBase64() << QByteArray();
        QTest::newRow("PEM of a private key")
            << QByteArray("-----BEGIN PRIVATE "
                          "KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
                          "-----END PRIVATE KEY-----\n")
            << QByteArray();
        QTest::newRow("PEM cut short") << pem.left(pem.size() - 10) << QByteArray();
        QTest::newRow("not base64") << QByteArray("MCowBQYDK2VwAyEA!!!!") << QByteArray();
        QTest::newRow("truncated DER") << (kSpkiPrefix + kKey2.left(31)).toBase64() << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void publicKeyText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, key);
        const auto parsed = ed25519PublicKey(text);
        QCOMPARE(parsed.value_or(QByteArray()), key);
    }
};

QTEST_APPLESS_MAIN(TestCrypto)
#include "test_crypto.moc"
