#include <QTest>

#include "platform/crypto.h"

using namespace velk::crypto;

namespace {
QByteArray hexOf(const Sha256Digest& digest)
{
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())).toHex();
}

// 1 MiB that repeats with no short period, so a lost or doubled chunk changes the digest.
QByteArray patternedMebibyte()
{
    QByteArray data(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(((i * 31 + 7) ^ (i >> 8)) & 0xff);
    }
    return data;
}

// RFC 8032, section 7.1, tests 1 and 2.
const QByteArray kKey1 =
    QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QByteArray kSignature1 = QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e0652"
                                                   "24901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
                                                   "24655141438e7a100b");
const QByteArray kKey2 =
    QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const QByteArray kMessage2 = QByteArray::fromHex("72");
const QByteArray kSignature2 = QByteArray::fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223e"
                                                   "bdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
                                                   "eeb00d291612bb0c00");
const QByteArray kSpkiPrefix = QByteArray::fromHex("302a300506032b6570032100");
const QByteArray kKey2Base64 = "MCowBQYDK2VwAyEAPUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=";

QByteArray flipped(QByteArray bytes, qsizetype byte, int bit)
{
    bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << bit));
    return bytes;
}
} // namespace

class TestCrypto : public QObject {
    Q_OBJECT
private slots:
    void sha256KnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("empty") << QByteArray()
                               << QByteArray(
                                      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QByteArray(
                                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("two blocks")
            << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
            << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        QTest::newRow("1 MiB") << patternedMebibyte()
                               << QByteArray(
                                      "62db649367f92b7f585bc2eda21acd6f9a37d6d42b3423e69a309baee0bbd6d8");
    }
    void sha256KnownAnswers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, hex);
        QCOMPARE(hexOf(Sha256::of(input)), hex);
    }

    // Chunks that straddle the 64-byte blocks in every way, as network reads do.
    void sha256InPiecesEqualsOneShot_data()
    {
        QTest::addColumn<QList<int>>("chunkSizes");
        QTest::newRow("single bytes then the rest") << QList<int>{1, 1, 1, 1};
        QTest::newRow("odd sizes") << QList<int>{7, 63, 65, 1000, 4097, 333};
        QTest::newRow("a block and one") << QList<int>{65};
        QTest::newRow("large reads") << QList<int>{16383, 65537};
    }
    void sha256InPiecesEqualsOneShot()
    {
        QFETCH(QList<int>, chunkSizes);
        const QByteArray data = patternedMebibyte();
        Sha256 hash;
        qsizetype at = 0;
        for (int i = 0; at < data.size(); ++i) {
            const qsizetype size = std::min<qsizetype>(chunkSizes[i % chunkSizes.size()], data.size() - at);
            hash.update(data.constData() + at, static_cast<std::size_t>(size));
            at += size;
        }
        QCOMPARE(hexOf(hash.finish()),
                 QByteArray("62db649367f92b7f585bc2eda21acd6f9a37d6d42b3423e69a309baee0bbd6d8"));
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
        QTest::newRow("test 1") << kKey1 << QByteArray() << kSignature1 << true;
        QTest::newRow("test 2") << kKey2 << kMessage2 << kSignature2 << true;
        QTest::newRow("test 2, key as SubjectPublicKeyInfo")
            << kSpkiPrefix + kKey2 << kMessage2 << kSignature2 << true;
        QTest::newRow("test 1, a byte more in the message")
            << kKey1 << QByteArray(1, '\0') << kSignature1 << false;
        QTest::newRow("test 2, message bit flipped")
            << kKey2 << flipped(kMessage2, 0, 0) << kSignature2 << false;
        QTest::newRow("test 2, R bit flipped") << kKey2 << kMessage2 << flipped(kSignature2, 3, 5) << false;
        QTest::newRow("test 2, S bit flipped") << kKey2 << kMessage2 << flipped(kSignature2, 40, 1) << false;
        QTest::newRow("test 2, last bit flipped")
            << kKey2 << kMessage2 << flipped(kSignature2, 63, 7) << false;
        QTest::newRow("test 1, key bit flipped")
            << flipped(kKey1, 10, 2) << QByteArray() << kSignature1 << false;
        QTest::newRow("test 2 under test 1's key") << kKey1 << kMessage2 << kSignature2 << false;
        QTest::newRow("signature short") << kKey2 << kMessage2 << kSignature2.left(63) << false;
        QTest::newRow("signature long") << kKey2 << kMessage2 << kSignature2 + '\0' << false;
        QTest::newRow("key short") << kKey2.left(31) << kMessage2 << kSignature2 << false;
        QTest::newRow("key of another algorithm")
            << QByteArray::fromHex("302a300506032b656e032100") + kKey2 << kMessage2 << kSignature2 << false;
        QTest::newRow("empty key") << QByteArray() << kMessage2 << kSignature2 << false;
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
            << (QByteArray::fromHex("302a300506032b656e032100") + kKey2).toBase64() << QByteArray();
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
