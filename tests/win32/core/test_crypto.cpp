#include <algorithm>
#include <ostream>

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/crypto_known_answers.h"
#include "sim/test_keys.h"

// The crypto seam over libgcrypt, the Windows build's library, held to the answers the Linux
// build's OpenSSL gives.
using namespace velk::crypto;
using namespace velk::crypto::known;

// In a failure, printable bytes (hex digests, messages) show as text, anything else in hex.
void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    const bool text = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= ' ' && c <= '~'; });
    *os << '"' << (text ? bytes : bytes.toHex()).toStdString() << '"' << (text ? "" : " (hex)");
}

namespace {
// The local services sign patch lists with OpenSSL; these were made the same way:
//   printf 'a patch list the local services signed\r\n' >message
//   key=tools/services-sim/keys/local-test-private.pem
//   openssl pkeyutl -sign -rawin -inkey $key -in message | xxd -p -c 64
// and with other-studio-test-private.pem for the second. Ed25519 signatures are deterministic, so
// they hold as long as the key files do.
const QByteArray kSignedMessage = "a patch list the local services signed\r\n";
const QByteArray kLocalTestSignature =
    QByteArray::fromHex("aa820bb5f96e10f0a5e80a1b7be390913076e52a21c1b47fe04e75099924cb2e"
                        "b2745186e152e005f1174ac29fa154051fb35e8b5763b0ab9dc55a7ebe664803");
const QByteArray kOtherStudioSignature =
    QByteArray::fromHex("3a4c7e3016b818ddff74e5fffcc2664e6a0e10ed086c0bbe78bf119b2cb59ce6"
                        "f5aee2d005bc33a28992096c25c3207fb24610935de1ece55db2a2dd78e5cf03");
} // namespace

TEST(Sha256, KnownAnswers)
{
    for (const Sha256Answer& answer : sha256Answers()) {
        SCOPED_TRACE(answer.name);
        EXPECT_EQ(hexOf(Sha256::of(answer.input)), answer.hex);
    }
}

TEST(Sha256, InPiecesEqualsOneShot)
{
    const QByteArray data = patternedMebibyte();
    for (const Pieces& piece : pieces()) {
        SCOPED_TRACE(piece.name);
        EXPECT_EQ(hexOf(hashInPieces(data, piece.sizes)), kPatternedMebibyteSha256);
    }
}

// libgcrypt's handle is read and then reset: the next digest must not carry the last one's data.
TEST(Sha256, FinishStartsOverAndMoves)
{
    const QByteArray abc = hexOf(Sha256::of("abc"));
    Sha256 hash;
    hash.update("ab", 2);
    Sha256 moved = std::move(hash);
    moved.update("c", 1);
    EXPECT_EQ(hexOf(moved.finish()), abc);
    moved.update("abc", 3);
    EXPECT_EQ(hexOf(moved.finish()), abc);
    EXPECT_EQ(hexOf(moved.finish()), hexOf(Sha256::of("")));
}

TEST(Sha256, FieldRoundTrip)
{
    for (const Sha256Answer& answer : sha256Answers()) {
        SCOPED_TRACE(answer.name);
        const QByteArray field = sha256Field(Sha256::of(answer.input));
        EXPECT_EQ(field, "sha256:" + answer.hex);
        const auto parsed = parseSha256Field(field);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(hexOf(*parsed), answer.hex);
    }
}

TEST(Ed25519, Rfc8032AndTamperedCopies)
{
    for (const Ed25519Case& c : ed25519Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verifyEd25519(c.key, c.message, c.signature), c.good);
    }
}

// What the launcher does with a list from the local services: the key from its PEM text, then the
// signature OpenSSL made, which libgcrypt must accept, and refuse for any other bytes or signer.
TEST(Ed25519, LocalServicesTestKey)
{
    const auto localKey = ed25519PublicKey(velk::sim::kLocalTestPublicKeyPem);
    const auto otherKey = ed25519PublicKey(velk::sim::kOtherStudioTestPublicKeyPem);
    ASSERT_TRUE(localKey);
    ASSERT_TRUE(otherKey);
    EXPECT_TRUE(verifyEd25519(*localKey, kSignedMessage, kLocalTestSignature));
    EXPECT_FALSE(verifyEd25519(*localKey, kSignedMessage.chopped(1), kLocalTestSignature));
    EXPECT_FALSE(verifyEd25519(*localKey, kSignedMessage, flipped(kLocalTestSignature, 17, 4)));
    // A good signature, only not of this studio.
    EXPECT_TRUE(verifyEd25519(*otherKey, kSignedMessage, kOtherStudioSignature));
    EXPECT_FALSE(verifyEd25519(*localKey, kSignedMessage, kOtherStudioSignature));
}
