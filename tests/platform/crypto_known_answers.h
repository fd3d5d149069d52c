#pragma once

#include <algorithm>
#include <vector>

#include <QByteArray>
#include <QList>

#include "platform/crypto.h"

// The known answers of the crypto seam. The Linux test (OpenSSL) and the Windows one (libgcrypt)
// both read them from here, so the two libraries are held to the very same values.
namespace velk::crypto::known {

// 1 MiB that repeats with no short period, so a lost or doubled chunk changes the digest.
inline QByteArray patternedMebibyte()
{
    QByteArray data(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(((i * 31 + 7) ^ (i >> 8)) & 0xff);
    }
    return data;
}
inline constexpr char kPatternedMebibyteSha256[] =
    "62db649367f92b7f585bc2eda21acd6f9a37d6d42b3423e69a309baee0bbd6d8";

inline QByteArray hexOf(const Sha256Digest& digest)
{
    return QByteArray(reinterpret_cast<const char*>(digest.data()), qsizetype(digest.size())).toHex();
}

struct Sha256Answer {
    const char* name;
    QByteArray input;
    QByteArray hex;
};

inline std::vector<Sha256Answer> sha256Answers()
{
    return {
        {"empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"1 MiB", patternedMebibyte(), kPatternedMebibyteSha256},
    };
}

// Chunk sizes, used over and over until the data ends, that straddle the 64-byte blocks in every
// way, as network reads do.
struct Pieces {
    const char* name;
    QList<int> sizes;
};

inline std::vector<Pieces> pieces()
{
    return {
        {"single bytes then the rest", {1, 1, 1, 1}},
        {"odd sizes", {7, 63, 65, 1000, 4097, 333}},
        {"a block and one", {65}},
        {"large reads", {16383, 65537}},
    };
}

inline Sha256Digest hashInPieces(const QByteArray& data, const QList<int>& sizes)
{
    Sha256 hash;
    qsizetype at = 0;
    for (int i = 0; at < data.size(); ++i) {
        const qsizetype size = std::min<qsizetype>(sizes[i % sizes.size()], data.size() - at);
        hash.update(data.constData() + at, static_cast<std::size_t>(size));
        at += size;
    }
    return hash.finish();
}

// RFC 8032, section 7.1, tests 1 and 2.
inline const QByteArray kKey1 =
    QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
inline const QByteArray kSignature1 =
    QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e0652"
                        "24901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
                        "24655141438e7a100b");
inline const QByteArray kKey2 =
    QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
inline const QByteArray kMessage2 = QByteArray::fromHex("72");
inline const QByteArray kSignature2 =
    QByteArray::fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223e"
                        "bdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
                        "eeb00d291612bb0c00");
inline const QByteArray kSpkiPrefix = QByteArray::fromHex("302a300506032b6570032100");
inline const QByteArray kKey2Base64 = "MCowBQYDK2VwAyEAPUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=";
// The DER prefix of an X25519 key: the right size, the wrong algorithm.
inline const QByteArray kX25519SpkiPrefix = QByteArray::fromHex("302a300506032b656e032100");

inline QByteArray flipped(QByteArray bytes, qsizetype byte, int bit)
{
    bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << bit));
    return bytes;
}

struct Ed25519Case {
    const char* name;
    QByteArray key;
    QByteArray message;
    QByteArray signature;
    bool good;
};

inline std::vector<Ed25519Case> ed25519Cases()
{
    return {
        {"test 1", kKey1, QByteArray(), kSignature1, true},
        {"test 2", kKey2, kMessage2, kSignature2, true},
        {"test 2, key as SubjectPublicKeyInfo", kSpkiPrefix + kKey2, kMessage2, kSignature2, true},
        {"test 1, a byte more in the message", kKey1, QByteArray(1, '\0'), kSignature1, false},
        {"test 2, message bit flipped", kKey2, flipped(kMessage2, 0, 0), kSignature2, false},
        {"test 2, R bit flipped", kKey2, kMessage2, flipped(kSignature2, 3, 5), false},
        {"test 2, S bit flipped", kKey2, kMessage2, flipped(kSignature2, 40, 1), false},
        {"test 2, last bit flipped", kKey2, kMessage2, flipped(kSignature2, 63, 7), false},
        {"test 1, key bit flipped", flipped(kKey1, 10, 2), QByteArray(), kSignature1, false},
        {"test 2 under test 1's key", kKey1, kMessage2, kSignature2, false},
        {"signature short", kKey2, kMessage2, kSignature2.left(63), false},
        {"signature long", kKey2, kMessage2, kSignature2 + '\0', false},
        {"key short", kKey2.left(31), kMessage2, kSignature2, false},
        {"key of another algorithm", kX25519SpkiPrefix + kKey2, kMessage2, kSignature2, false},
        {"empty key", QByteArray(), kMessage2, kSignature2, false},
    };
}

} // namespace velk::crypto::known
