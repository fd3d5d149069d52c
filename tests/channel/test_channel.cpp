/*
 * Tests the message channel in layers, from single values through call and reply envelopes to
 * whole calls. The codec tests turn values into bytes and back, compare the bytes with fixed
 * layouts, and feed in damaged input, which must end in a CodecError. The channel tests join two
 * ends through a LocalMessenger: a call is encoded, sent by channel name, decoded for the handler,
 * and its reply travels back the same way. Failures there reach the caller as a result with the
 * code "Channel", and a reply that nobody gives as "not implemented". Everything is answered
 * within the call, so no event loop is needed.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QTest>

#include "channel/codec_error.h"
#include "channel/local_messenger.h"
#include "channel/method_channel.h"
#include "channel/method_reply.h"
#include "channel/method_result.h"
#include "channel/standard_codec.h"
#include "channel/standard_method_codec.h"
#include "channel/value.h"

using velk::channel::CodecError;
using velk::channel::LocalMessenger;
using velk::channel::MethodCall;
using velk::channel::MethodChannel;
using velk::channel::MethodReply;
using velk::channel::MethodResult;
using velk::channel::StandardCodec;
using velk::channel::StandardMethodCodec;
using velk::channel::Value;

using Buffer = std::vector<std::uint8_t>;

// Lets the test tables hold these types; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(velk::channel::Value)
Q_DECLARE_METATYPE(velk::channel::MethodResult)

namespace velk::channel {

// Readable QCOMPARE failures; long strings and byte arrays are shortened.
std::string describe(const Value& value) {
    // Lists and maps call this function again for their elements. The accessors are dereferenced
    // unchecked, because the type has just been matched.
    switch (value.type()) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Bool:
        return *value.asBool() ? "true" : "false";
    case Value::Type::Int:
        return std::to_string(*value.asInt());
    case Value::Type::Double:
        // Seventeen significant digits tell any two different doubles apart, and the "d" tells 1.0
        // ("1d") from the integer 1 ("1").
        return QByteArray::number(*value.asDouble(), 'g', 17).toStdString() + "d";
    case Value::Type::String: {
        const std::string& text = *value.asString();
        // Lengths are in bytes, as on the wire: a string of 65536 shows its first 40 bytes and
        // then the full size.
        if (text.size() > 40) {
            return '"' + text.substr(0, 40) + "\"...(" + std::to_string(text.size()) + " bytes)";
        }
        return '"' + text + '"';
    }
    case Value::Type::Bytes:
        return "bytes(" + std::to_string(value.asBytes()->size()) + ")";
    case Value::Type::List: {
        const Value::List& list = *value.asList();
        std::string out = "[";
        // Stops after eight elements, so a failure with a list of 70000 stays readable. The full
        // count is added at the end.
        for (std::size_t i = 0; i < list.size() && i < 8; ++i) {
            out += (i ? ", " : "") + describe(list[i]);
        }
        return out + (list.size() > 8 ? ", ...(" + std::to_string(list.size()) + " elements)]" : "]");
    }
    case Value::Type::Map: {
        std::string out = "{";
        for (const auto& [key, element] : *value.asMap()) {
            // A length above 1 means that something already follows the opening brace, so a comma
            // is due.
            out += (out.size() > 1 ? ", " : "") + describe(key) + ": " + describe(element);
        }
        return out + "}";
    }
    }
    return "?";
}

// QCOMPARE finds this overload through the namespace of Value and frees the text with delete[],
// which is why it has to come from qstrdup.
char* toString(const Value& value) {
    return qstrdup(describe(value).c_str());
}

char* toString(const MethodResult& result) {
    std::string text;
    switch (result.kind()) {
    case MethodResult::Kind::Success:
        text = "success(" + describe(result.value()) + ")";
        break;
    case MethodResult::Kind::Error:
        // A missing message prints as a bare null and an empty one as "", since replies keep the
        // two apart.
        text = "error(" + result.errorCode() + ", " +
               (result.errorMessage() ? '"' + *result.errorMessage() + '"' : std::string("null")) + ", " +
               describe(result.errorDetails()) + ")";
        break;
    case MethodResult::Kind::NotImplemented:
        text = "notImplemented";
        break;
    }
    return qstrdup(text.c_str());
}

} // namespace velk::channel

namespace {

// Both ends of a channel must use the same name to meet in the messenger.
const std::string kChannelName = "velk/test";

QByteArray hex(const char* text) {
    // fromHex skips characters that are not hex digits, so the tables can group bytes with spaces.
    return QByteArray::fromHex(text);
}

Buffer toBuffer(const QByteArray& bytes) {
    return Buffer(bytes.begin(), bytes.end());
}

// Bytes are compared as spaced hex text, which makes a failed QCOMPARE show where the layouts
// differ.
QByteArray hexOf(const Buffer& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex(' ');
}

// Wraps a null in the given number of one-element lists: 0 gives null, 2 gives [[null]].
Value nestedLists(int depth) {
    Value value;
    for (int i = 0; i < depth; ++i) {
        value = Value(Value::List{value});
    }
    return value;
}

// Written by hand, since the encoder refuses depths over the limit. Each level is a list tag and a
// count of one, with a null inside: depth 2 is 0c 01 0c 01 00. The length of 2 is given
// explicitly, so the literal's closing zero is not relied on.
QByteArray nestedListBytes(int depth) {
    return QByteArray("\x0c\x01", 2).repeated(depth) + QByteArray(1, '\0');
}

// Cycles through integer, double, string and null. Index 4 gives 4,000,000,028, which no longer
// fits 32 bits, while index 0 fits, so both integer forms occur. The strings grow with the index
// and move the doubles to different offsets.
Value mixedList(std::size_t count) {
    Value::List list;
    for (std::size_t i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0:
            list.emplace_back(static_cast<std::int64_t>(i) * 1'000'000'007);
            break;
        case 1:
            list.emplace_back(static_cast<double>(i) / 3);
            break;
        case 2:
            list.emplace_back(std::to_string(i));
            break;
        default:
            list.emplace_back(Value());
            break;
        }
    }
    return Value(std::move(list));
}

// Something like what the module sends the host: every kind of value, nested, with doubles at odd offsets.
Value launchRequest() {
    // The map keeps this order on the wire. 2^40 forces a 64-bit integer next to two small ones,
    // and the Korean texts have more bytes than characters.
    return Value(Value::Map{
        {"title", "바탕화면 바로가기"},
        {"path", "/home/사용자/게임/런처.desktop"},
        {"version", Value::List{1, 2, std::int64_t{1} << 40}},
        {"scale", 1.25},
        {"icon", Value::Bytes{0x89, 'P', 'N', 'G', 0x00, 0xff}},
        {"options", Value::Map{{"fullscreen", true}, {"volume", 0.5}, {"profile", nullptr}}},
        {"empty", Value::List{}},
    });
}

enum class Decoder { Value, MethodCall, Reply };

// The decoded result is dropped: callers care only whether decoding throws.
void decodeWith(Decoder decoder, std::span<const std::uint8_t> data) {
    switch (decoder) {
    case Decoder::Value:
        StandardCodec::decode(data);
        break;
    case Decoder::MethodCall:
        StandardMethodCodec::decodeMethodCall(data);
        break;
    case Decoder::Reply:
        StandardMethodCodec::decodeReply(data);
        break;
    }
}

} // namespace

Q_DECLARE_METATYPE(Decoder)

class TestChannel : public QObject {
    Q_OBJECT

private slots:
    // A slot finds its table by name, with _data added, so the two must be renamed together.
    void valueEquality_data();
    void valueEquality();
    void valueAccessors();

    void roundTrip_data();
    void roundTrip();
    void exactBytes_data();
    void exactBytes();
    void sizePrefixes_data();
    void sizePrefixes();
    void decodesWideForms_data();
    void decodesWideForms();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void refusesToEncode_data();
    void refusesToEncode();
    void rejectsEveryTruncation_data();
    void rejectsEveryTruncation();
    void survivesCorruptedBytes();

    void methodCallRoundTrip_data();
    void methodCallRoundTrip();
    void envelopeLayouts();
    void decodesReplies_data();
    void decodesReplies();
    void replyRoundTrip_data();
    void replyRoundTrip();
    void rejectsMalformedCalls_data();
    void rejectsMalformedCalls();
    void rejectsMalformedReplies_data();
    void rejectsMalformedReplies();

    void channelAnswers_data();
    void channelAnswers();
    void channelWithoutHandler();
    void malformedCallGetsChannelError_data();
    void malformedCallGetsChannelError();
    void malformedReplyBecomesChannelError();
    void unencodableResultBecomesChannelError();
    void deferredReply_data();
    void deferredReply();
    void moveAssignmentClosesTheOldReply();
};

void TestChannel::valueEquality_data() {
    QTest::addColumn<Value>("a");
    QTest::addColumn<Value>("b");
    QTest::addColumn<bool>("equal");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers have one type whatever width they were built from, whereas an integer and a double
    // of equal value differ.
    QTest::addRow("same int") << Value(7) << Value(std::int64_t{7}) << true;
    QTest::addRow("int and double") << Value(1) << Value(1.0) << false;
    // Unlike plain double comparison, NaN equals itself and 0.0 differs from -0.0. The round-trip
    // tests rely on both: NaN could not be checked otherwise, and a lost sign would go unnoticed.
    QTest::addRow("NaN equals itself") << Value(nan) << Value(nan) << true;
    QTest::addRow("zero and negative zero") << Value(0.0) << Value(-0.0) << false;
    QTest::addRow("string and bytes with the same content")
        << Value("ab") << Value(Value::Bytes{'a', 'b'}) << false;
    QTest::addRow("null and empty list") << Value() << Value(Value::List{}) << false;
    QTest::addRow("lists differing in one element")
        << Value(Value::List{1, "x"}) << Value(Value::List{1, "y"}) << false;
    QTest::addRow("map order matters")
        << Value(Value::Map{{"a", 1}, {"b", 2}}) << Value(Value::Map{{"b", 2}, {"a", 1}}) << false;
    QTest::addRow("equal nested maps") << launchRequest() << launchRequest() << true;
}

// Compares in both orders, so an equality that depends on which side a value stands fails.
void TestChannel::valueEquality() {
    QFETCH(Value, a);
    QFETCH(Value, b);
    QFETCH(bool, equal);

    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
}

void TestChannel::valueAccessors() {
    // A literal must not decay to bool, and an unsigned 32-bit value must not wrap.
    QVERIFY(Value("text").isString());
    // Read as a signed 32-bit number, 4,000,000,000 would become -294,967,296.
    QCOMPARE(*Value(std::uint32_t{4'000'000'000}).asInt(), std::int64_t{4'000'000'000});

    // Accessors don't convert: asking for another type yields nothing, even for a number asked as
    // a double, and find on something that is not a map finds nothing.
    const Value number(5);
    QVERIFY(!number.asString());
    QVERIFY(!number.asDouble());
    QVERIFY(!number.find("key"));

    // A map is a list of entries and may hold a key twice; find returns the first. The key is
    // compared as a string, so "1" does not match the integer 1.
    const Value map(Value::Map{{1, "int key"}, {"name", "first"}, {"name", "second"}});
    QCOMPARE(*map.find("name"), Value("first"));
    QVERIFY(!map.find("missing"));
    QVERIFY(!map.find("1"));
}

// The rows lie on both sides of the points where the encoding changes form: the 32-bit limits for
// integers, and 253/254 and 65535/65536 for sizes.
void TestChannel::roundTrip_data() {
    QTest::addColumn<Value>("value");

    using Limits32 = std::numeric_limits<std::int32_t>;
    using Limits64 = std::numeric_limits<std::int64_t>;
    using LimitsDouble = std::numeric_limits<double>;

    QTest::addRow("null") << Value();
    QTest::addRow("true") << Value(true);
    QTest::addRow("false") << Value(false);
    QTest::addRow("zero") << Value(0);
    QTest::addRow("int32 max") << Value(Limits32::max());
    QTest::addRow("int32 min") << Value(Limits32::min());
    QTest::addRow("just above int32") << Value(std::int64_t{Limits32::max()} + 1);
    QTest::addRow("just below int32") << Value(std::int64_t{Limits32::min()} - 1);
    QTest::addRow("int64 max") << Value(Limits64::max());
    QTest::addRow("int64 min") << Value(Limits64::min());
    QTest::addRow("double") << Value(3.141592653589793);
    QTest::addRow("negative zero") << Value(-0.0);
    QTest::addRow("NaN") << Value(LimitsDouble::quiet_NaN());
    QTest::addRow("negative infinity") << Value(-LimitsDouble::infinity());
    QTest::addRow("smallest subnormal") << Value(LimitsDouble::denorm_min());
    // The items before each double have odd lengths, so the padding differs from one double to the
    // next and the decoder has to skip the same amount.
    QTest::addRow("doubles after odd offsets")
        << Value(Value::List{true, "abc", 2.5, Value::Bytes{1}, -1e300, Value::List{"x", 0.1}});
    QTest::addRow("empty string") << Value("");
    QTest::addRow("korean text") << Value("바탕화면 바로가기");
    QTest::addRow("korean path") << Value("/home/사용자/바탕화면/게임 바로가기.desktop");
    QTest::addRow("four-byte character") << Value("\xF0\x9F\x8E\xAE");
    QTest::addRow("string of 253") << Value(std::string(253, 'a'));
    QTest::addRow("string of 254") << Value(std::string(254, 'b'));
    QTest::addRow("string of 65535") << Value(std::string(65535, 'c'));
    QTest::addRow("string of 65536") << Value(std::string(65536, 'd'));
    // 20,000 bytes and 5,000 times two characters of three bytes make 50,000 bytes in 30,000
    // characters...
    QTest::addRow("korean string over 65535 bytes") << Value(std::string(20000, 'x') + [] {
        std::string text;
        for (int i = 0; i < 5000; ++i) {
            text += "게임";
        }
        return text;
    }());
    QTest::addRow("empty bytes") << Value(Value::Bytes{});
    QTest::addRow("every byte value") << Value([] {
        Value::Bytes bytes;
        for (int i = 0; i < 256; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(i));
        }
        return bytes;
    }());
    // Over 65535, so the size needs its four-byte form; the list of 70000 below does the same for
    // an element count.
    QTest::addRow("bytes of 70000") << Value(Value::Bytes(70000, 0xab));
    QTest::addRow("empty list") << Value(Value::List{});
    QTest::addRow("list of 300") << mixedList(300);
    QTest::addRow("list of 70000") << mixedList(70000);
    QTest::addRow("empty map") << Value(Value::Map{});
    // Any value can be a key, even null or a list.
    QTest::addRow("map with keys that are not strings")
        << Value(Value::Map{{1, "one"}, {nullptr, "null"}, {Value::List{2}, 2.0}});
    QTest::addRow("map of 300") << Value([] {
        Value::Map map;
        for (int i = 0; i < 300; ++i) {
            map.emplace_back("key" + std::to_string(i), i);
        }
        return map;
    }());
    QTest::addRow("nested maps and lists") << launchRequest();
    // Exactly at the limit, the counterpart of the rows that go one level further and must be
    // refused.
    QTest::addRow("deepest allowed nesting") << nestedLists(StandardCodec::kMaxDepth);
}

void TestChannel::roundTrip() {
    QFETCH(Value, value);

    // Shows that the two directions agree with each other; the fixed layouts below also catch a
    // mistake that both share.
    QCOMPARE(StandardCodec::decode(StandardCodec::encode(value)), value);
}

void TestChannel::exactBytes_data() {
    QTest::addColumn<Value>("value");
    QTest::addColumn<QByteArray>("bytes");

    QTest::addRow("null") << Value() << hex("00");
    QTest::addRow("true") << Value(true) << hex("01");
    QTest::addRow("false") << Value(false) << hex("02");
    // Numbers are little-endian: -2 is 0xfffffffe and is written fe ff ff ff.
    QTest::addRow("negative int32") << Value(-2) << hex("03 feffffff");
    QTest::addRow("int32 max") << Value(std::numeric_limits<std::int32_t>::max()) << hex("03 ffffff7f");
    // 2^31 is the first value that int32 cannot hold, so the tag changes from 03 to 04 and eight
    // bytes follow.
    QTest::addRow("first int64") << Value(std::int64_t{1} << 31) << hex("04 00000080 00000000");
    QTest::addRow("int64 min") << Value(std::numeric_limits<std::int64_t>::min())
                               << hex("04 0000000000000080");
    // A double starts at a multiple of 8 from the start of the message. The tag takes byte 0, so
    // seven zero bytes fill up to offset 8.
    QTest::addRow("double padded to 8 at the start")
        << Value(1.0) << hex("06 00000000000000 000000000000f03f");
    // Two bytes of list header and the tag end at offset 3, so five bytes of padding remain.
    QTest::addRow("double padded after a list header")
        << Value(Value::List{1.0}) << hex("0c 01 06 0000000000 000000000000f03f");
    // The header, "abc" and the tag take exactly eight bytes, so nothing is padded.
    QTest::addRow("double already aligned")
        << Value(Value::List{"abc", 2.0}) << hex("0c 02 07 03 616263 06 0000000000000040");
    QTest::addRow("korean string") << Value("바탕") << hex("07 06 ebb094 ed8395");
    QTest::addRow("bytes") << Value(Value::Bytes{1, 2, 0xff}) << hex("08 03 0102ff");
    QTest::addRow("list") << Value(Value::List{nullptr, 7}) << hex("0c 02 00 03 07000000");
    // After the count come key and value in turn, in the order of insertion and not sorted: "b"
    // stays before "a".
    QTest::addRow("map in insertion order")
        << Value(Value::Map{{"b", 1}, {"a", false}}) << hex("0d 02 07 01 62 03 01000000 07 01 61 02");
}

void TestChannel::exactBytes() {
    QFETCH(Value, value);
    QFETCH(QByteArray, bytes);

    QCOMPARE(hexOf(StandardCodec::encode(value)), bytes.toHex(' '));
    // Decoding the same bytes checks the reader against the fixed layout too, and not just against
    // the writer.
    QCOMPARE(StandardCodec::decode(toBuffer(bytes)), value);
}

// Sizes up to 253 take one byte. From 254 on, fe announces two bytes and from 65536 on ff
// announces four, both little-endian: 300 is 0x012c and gives fe 2c 01.
void TestChannel::sizePrefixes_data() {
    QTest::addColumn<Value>("value");
    QTest::addColumn<QByteArray>("header");

    QTest::addRow("string of 253") << Value(std::string(253, 'x')) << hex("07 fd");
    QTest::addRow("string of 254") << Value(std::string(254, 'x')) << hex("07 fe fe00");
    QTest::addRow("string of 65535") << Value(std::string(65535, 'x')) << hex("07 fe ffff");
    QTest::addRow("string of 65536") << Value(std::string(65536, 'x')) << hex("07 ff 00000100");
    QTest::addRow("bytes of 300") << Value(Value::Bytes(300)) << hex("08 fe 2c01");
    QTest::addRow("list of 254") << Value(Value::List(254)) << hex("0c fe fe00");
    QTest::addRow("map of 254") << Value(Value::Map(254)) << hex("0d fe fe00");
}

void TestChannel::sizePrefixes() {
    QFETCH(Value, value);
    QFETCH(QByteArray, header);

    const Buffer encoded = StandardCodec::encode(value);
    // Makes sure that the encoding is longer than the header, so the range cut out in the next
    // step stays inside the buffer.
    QVERIFY(encoded.size() > static_cast<std::size_t>(header.size()));
    QCOMPARE(hexOf(Buffer(encoded.begin(), encoded.begin() + header.size())), header.toHex(' '));
}

// The encoder picks the shortest form, but the decoder must also take a longer one, and the result
// equals the value of the short form.
void TestChannel::decodesWideForms_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Value>("value");

    QTest::addRow("small number as int64") << hex("04 0500000000000000") << Value(5);
    QTest::addRow("short string with a two-byte size") << hex("07 fe 0200 6869") << Value("hi");
    QTest::addRow("short list with a four-byte size")
        << hex("0c ff 01000000 00") << Value(Value::List{nullptr});
}

void TestChannel::decodesWideForms() {
    QFETCH(QByteArray, bytes);
    QFETCH(Value, value);

    QCOMPARE(StandardCodec::decode(toBuffer(bytes)), value);
}

// Covers unknown tags, input that ends too early, sizes larger than what follows, bytes left over,
// broken UTF-8 and too much nesting.
void TestChannel::rejectsMalformed_data() {
    QTest::addColumn<QByteArray>("bytes");

    QTest::addRow("empty") << QByteArray();
    QTest::addRow("unknown tag 5") << hex("05");
    QTest::addRow("typed list tag") << hex("09 00");
    QTest::addRow("unknown tag 255") << hex("ff");
    QTest::addRow("int32 cut short") << hex("03 010000");
    QTest::addRow("int64 cut short") << hex("04 01000000000000");
    // The seven bytes after the tag count as padding, so one byte is left where the double needs
    // eight.
    QTest::addRow("double without its padding") << hex("06 000000000000f03f");
    QTest::addRow("double cut short after padding") << hex("06 00000000000000 0000f03f");
    QTest::addRow("string longer than the message") << hex("07 05 6869");
    QTest::addRow("two-byte size cut short") << hex("07 fe 01");
    // Claims 4,294,967,295 bytes and has one. The size has to be checked against what is left
    // before it is used.
    QTest::addRow("four-byte size of almost 4 GiB") << hex("07 ff ffffffff 00");
    QTest::addRow("bytes longer than the message") << hex("08 03 0102");
    // Claims 2,147,483,647 elements with a single byte behind the count, so the count alone must
    // not decide how much memory is taken.
    QTest::addRow("list of two billion elements") << hex("0c ff ffffff7f 00");
    // Two entries need at least four bytes, one for each key and value, and three are left.
    QTest::addRow("map with more entries than bytes") << hex("0d 02 00 00 00");
    QTest::addRow("map key without value") << hex("0d 01 07 01 6b");
    QTest::addRow("unknown tag inside a list") << hex("0c 02 00 05");
    QTest::addRow("trailing byte") << hex("00 00");
    QTest::addRow("trailing byte after a list") << hex("0c 00 00");
    // The next rows break UTF-8 in different ways: a stray byte, a two-byte form of zero, the
    // surrogate U+D800, a three-byte character cut after two, and U+110000, one past the last code
    // point.
    QTest::addRow("invalid UTF-8") << hex("07 01 ff");
    QTest::addRow("overlong UTF-8") << hex("07 02 c080");
    QTest::addRow("UTF-8 surrogate") << hex("07 03 eda080");
    QTest::addRow("UTF-8 sequence cut by the size") << hex("07 02 ebb0 94");
    QTest::addRow("UTF-8 beyond U+10FFFF") << hex("07 04 f4908080");
    QTest::addRow("one level too deep") << nestedListBytes(StandardCodec::kMaxDepth + 1);
    // 200,000 levels take just 400,001 bytes of input. The depth limit has to stop the recursion
    // long before the stack runs out.
    QTest::addRow("far too deep for the stack") << nestedListBytes(200000);
}

void TestChannel::rejectsMalformed() {
    QFETCH(QByteArray, bytes);

    QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::decode(toBuffer(bytes)));
}

void TestChannel::refusesToEncode_data() {
    QTest::addColumn<Value>("value");

    QTest::addRow("nesting one level too deep") << nestedLists(StandardCodec::kMaxDepth + 1);
    QTest::addRow("invalid UTF-8") << Value(std::string("ok \xff"));
    // The first entry is good, so the encoder has already written something when it meets the
    // broken string.
    QTest::addRow("invalid UTF-8 deep in a map")
        << Value(Value::Map{{"fine", 1}, {"list", Value::List{std::string("\xc0\x80")}}});
}

void TestChannel::refusesToEncode() {
    QFETCH(Value, value);

    QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::encode(value));

    // Envelopes are written in pieces; a failed piece must not leave half a value behind.
    Buffer buffer{0xaa};
    // The buffer already holds one byte, as it would inside an envelope. After the failure it must
    // hold exactly that byte: neither a partial value nor an emptied buffer.
    QVERIFY_THROWS_EXCEPTION(CodecError, StandardCodec::writeValue(buffer, value));
    QCOMPARE(buffer, Buffer{0xaa});
}

void TestChannel::rejectsEveryTruncation_data() {
    QTest::addColumn<Decoder>("decoder");
    QTest::addColumn<QByteArray>("message");
    // An empty reply is a valid "not implemented", so replies are cut no shorter than their first byte.
    QTest::addColumn<int>("shortest");

    const auto bytesOf = [](const Buffer& buffer) {
        return QByteArray(reinterpret_cast<const char*>(buffer.data()),
                          static_cast<qsizetype>(buffer.size()));
    };
    // An empty message is no value and no call either, so these two are cut down to length 0.
    QTest::addRow("value") << Decoder::Value << bytesOf(StandardCodec::encode(launchRequest())) << 0;
    QTest::addRow("method call") << Decoder::MethodCall
                                 << bytesOf(
                                        StandardMethodCodec::encodeMethodCall({"launch", launchRequest()}))
                                 << 0;
    QTest::addRow("success reply") << Decoder::Reply
                                   << bytesOf(StandardMethodCodec::encodeSuccess(launchRequest())) << 1;
    QTest::addRow("error reply") << Decoder::Reply
                                 << bytesOf(StandardMethodCodec::encodeError("E", "실패", launchRequest()))
                                 << 1;
}

void TestChannel::rejectsEveryTruncation() {
    QFETCH(Decoder, decoder);
    QFETCH(QByteArray, message);
    QFETCH(int, shortest);

    const Buffer whole = toBuffer(message);
    // The whole message must decode first; otherwise the prefixes might fail for a reason other
    // than their length.
    decodeWith(decoder, whole);
    // Stops one byte short of the full length. Sizes and counts announce what must follow, so no
    // shorter prefix forms a complete message.
    for (std::size_t length = static_cast<std::size_t>(shortest); length < whole.size(); ++length) {
        // A copy of exactly the prefix, so that a read past its end is caught by sanitizers.
        const Buffer prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        QVERIFY_THROWS_EXCEPTION(CodecError, decodeWith(decoder, prefix));
    }
}

void TestChannel::survivesCorruptedBytes() {
    // Any single corrupted byte must either still decode or fail with CodecError, never anything worse.
    const Buffer original = StandardCodec::encode(launchRequest());
    // Tries all 256 values at each position, including the one already there. Another exception
    // type would leave the loop and fail the test.
    for (std::size_t position = 0; position < original.size(); ++position) {
        for (int replacement = 0; replacement < 256; ++replacement) {
            Buffer corrupted = original;
            corrupted[position] = static_cast<std::uint8_t>(replacement);
            try {
                StandardCodec::decode(corrupted);
            } catch (const CodecError&) {
            }
        }
    }
}

void TestChannel::methodCallRoundTrip_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<Value>("argument");

    QTest::addRow("null argument") << "ping" << Value();
    // The tag, the size and nine letters take 11 bytes and the double's tag one more, so four
    // bytes of padding follow up to offset 16.
    QTest::addRow("double right after the name") << "setVolume" << Value(0.5);
    QTest::addRow("korean method and map argument") << "바로가기" << launchRequest();
}

void TestChannel::methodCallRoundTrip() {
    QFETCH(QString, method);
    QFETCH(Value, argument);

    // The name passes through QString in the table, so the Korean row also checks that its UTF-8
    // form survives.
    const MethodCall call{method.toStdString(), argument};
    QCOMPARE(StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call)), call);
}

void TestChannel::envelopeLayouts() {
    // A call is the name as a string value followed by the argument, with no byte in front. Name
    // and tag take five bytes, so three pad the double to offset 8.
    QCOMPARE(hexOf(StandardMethodCodec::encodeMethodCall({"ab", 1.5})),
             hex("07 02 6162 06 000000 000000000000f83f").toHex(' '));
    // Doubles align from the start of the envelope, not from the start of the value.
    QCOMPARE(hexOf(StandardMethodCodec::encodeSuccess(1.0)),
             hex("00 06 000000000000 000000000000f03f").toHex(' '));
    // A success starts with 00 and an error with 01. The error then has three values: code,
    // message and details. What is left out is still written, as a null.
    QCOMPARE(hexOf(StandardMethodCodec::encodeError("E")), hex("01 07 01 45 00 00").toHex(' '));
    QCOMPARE(hexOf(StandardMethodCodec::encodeError("E", "m", 3)),
             hex("01 07 01 45 07 01 6d 03 03000000").toHex(' '));
    // No bytes at all stand for "not implemented", so a messenger can give this answer without
    // knowing the codec.
    QVERIFY(StandardMethodCodec::encodeNotImplemented().empty());
}

void TestChannel::decodesReplies_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<MethodResult>("result");

    QTest::addRow("empty is not implemented") << QByteArray() << MethodResult::notImplemented();
    QTest::addRow("success") << hex("00 07 02 6f6b") << MethodResult::success("ok");
    QTest::addRow("success with null") << hex("00 00") << MethodResult::success(Value());
    QTest::addRow("success with aligned double")
        << hex("00 06 000000000000 000000000000f03f") << MethodResult::success(1.0);
    // The message comes back as absent, not as an empty string.
    QTest::addRow("error with null message")
        << hex("01 07 04 4f6f7073 00 00") << MethodResult::error("Oops", std::nullopt, Value());
    QTest::addRow("error with message and details") << hex("01 07 01 45 07 01 6d 0d 01 07 01 6b 01")
                                                    << MethodResult::error("E", "m", Value::Map{{"k", true}});
}

void TestChannel::decodesReplies() {
    QFETCH(QByteArray, bytes);
    QFETCH(MethodResult, result);

    // Starts from fixed bytes, so the decoder is checked without help from the encoder.
    QCOMPARE(StandardMethodCodec::decodeReply(toBuffer(bytes)), result);
}

void TestChannel::replyRoundTrip_data() {
    QTest::addColumn<MethodResult>("result");

    QTest::addRow("success") << MethodResult::success(launchRequest());
    // This row and the next differ only in a missing and an empty message, which must stay
    // different after the trip.
    QTest::addRow("error with null message") << MethodResult::error("NotFound");
    QTest::addRow("error with empty message") << MethodResult::error("NotFound", "");
    QTest::addRow("error with korean message and details")
        << MethodResult::error("NotFound", "바로가기를 찾을 수 없습니다", launchRequest());
}

void TestChannel::replyRoundTrip() {
    QFETCH(MethodResult, result);

    // Anything but a success is encoded as an error here, so a "not implemented" row would need a
    // branch of its own.
    const Buffer encoded = result.isSuccess()
                               ? StandardMethodCodec::encodeSuccess(result.value())
                               : StandardMethodCodec::encodeError(result.errorCode(), result.errorMessage(),
                                                                  result.errorDetails());
    QCOMPARE(StandardMethodCodec::decodeReply(encoded), result);
}

void TestChannel::rejectsMalformedCalls_data() {
    QTest::addColumn<QByteArray>("bytes");

    QTest::addRow("empty") << QByteArray();
    QTest::addRow("name is not a string") << hex("03 01000000 00");
    // A call without an argument still carries a null, so a name alone is incomplete.
    QTest::addRow("argument missing") << hex("07 01 61");
    QTest::addRow("trailing byte") << hex("07 01 61 00 00");
    QTest::addRow("name cut short") << hex("07 05 61");
}

void TestChannel::rejectsMalformedCalls() {
    QFETCH(QByteArray, bytes);

    QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::decodeMethodCall(toBuffer(bytes)));
}

void TestChannel::rejectsMalformedReplies_data() {
    QTest::addColumn<QByteArray>("bytes");

    // Only 00 and 01 can start a reply that has content.
    QTest::addRow("unknown envelope") << hex("02 00");
    QTest::addRow("success without value") << hex("00");
    // A reply holds one value after its first byte, so the second null is left over.
    QTest::addRow("success with trailing byte") << hex("00 00 00");
    QTest::addRow("malformed success value") << hex("00 07 05 61");
    // Both later fields are required even when they are null; this row lacks two of them and the
    // next one lacks one.
    QTest::addRow("error without message and details") << hex("01 07 01 45");
    QTest::addRow("error without details") << hex("01 07 01 45 00");
    QTest::addRow("error code is not a string") << hex("01 03 01000000 00 00");
    // The message may be a string or null, and other types are refused, whereas details may be of
    // any type.
    QTest::addRow("error message is a number") << hex("01 07 01 45 03 01000000 00");
    QTest::addRow("error with trailing byte") << hex("01 07 01 45 00 00 00");
}

void TestChannel::rejectsMalformedReplies() {
    QFETCH(QByteArray, bytes);

    QVERIFY_THROWS_EXCEPTION(CodecError, StandardMethodCodec::decodeReply(toBuffer(bytes)));
}

void TestChannel::channelAnswers_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<Value>("argument");
    QTest::addColumn<MethodResult>("expected");

    QTest::addRow("success echoes the argument")
        << "echo" << launchRequest() << MethodResult::success(launchRequest());
    QTest::addRow("error with details")
        << "fail" << Value(42) << MethodResult::error("Failed", "it failed", 42);
    QTest::addRow("error without message") << "failQuietly" << Value() << MethodResult::error("Failed");
    QTest::addRow("unknown method") << "noSuchMethod" << Value() << MethodResult::notImplemented();
    // The handler returns without answering; the dropped reply then answers "not implemented", so
    // the caller is not left waiting.
    QTest::addRow("handler forgets to reply") << "forget" << Value() << MethodResult::notImplemented();
    QTest::addRow("second answer is ignored") << "answerTwice" << Value() << MethodResult::success("first");
}

void TestChannel::channelAnswers() {
    QFETCH(QString, method);
    QFETCH(Value, argument);
    QFETCH(MethodResult, expected);

    // Declared before the channels, so it is destroyed after them.
    LocalMessenger messenger;
    MethodChannel host(messenger, kChannelName);
    std::vector<MethodCall> received;
    bool laterAnswersRefused = true;
    // Acts as the host: the method name picks one way to answer, and the captured variables record
    // what arrived. The empty "forget" branch is deliberate, as it leaves the reply unanswered.
    host.setMethodCallHandler([&](const MethodCall& call, MethodReply& reply) {
        received.push_back(call);
        if (call.method == "echo") {
            reply.success(call.argument);
        } else if (call.method == "fail") {
            reply.error("Failed", "it failed", call.argument);
        } else if (call.method == "failQuietly") {
            reply.error("Failed");
        } else if (call.method == "forget") {
        } else if (call.method == "answerTwice") {
            reply.success("first");
            // A reply takes one answer. Later ones return false, and the caller must still see
            // "first".
            laterAnswersRefused = !reply.error("Late") && !reply.notImplemented() && !reply.success("third");
        } else {
            reply.notImplemented();
        }
    });

    // A second channel of the same name on the same messenger plays the calling side and sets no
    // handler.
    MethodChannel module(messenger, kChannelName);
    std::vector<MethodResult> results;
    module.invokeMethod(method.toStdString(), argument,
                        [&](MethodResult result) { results.push_back(result); });

    // The answer arrives before invokeMethod returns, so the counts can be read at once. They must
    // be exactly one: neither lost nor given twice.
    QCOMPARE(received.size(), std::size_t{1});
    QCOMPARE(received[0], (MethodCall{method.toStdString(), argument}));
    QCOMPARE(results.size(), std::size_t{1});
    QCOMPARE(results[0], expected);
    QVERIFY(laterAnswersRefused);
}

void TestChannel::channelWithoutHandler() {
    LocalMessenger messenger;
    MethodChannel channel(messenger, kChannelName);
    std::vector<MethodResult> results;
    const auto collect = [&](MethodResult result) { results.push_back(result); };

    // No handler was ever set for this name.
    channel.invokeMethod("anything", Value(), collect);

    channel.setMethodCallHandler([](const MethodCall&, MethodReply& reply) { reply.success(); });
    // A null handler takes the registration out of the messenger, so the call after it must behave
    // like the one before any handler was set.
    channel.setMethodCallHandler(nullptr);
    QVERIFY(!messenger.hasHandler(kChannelName));
    channel.invokeMethod("anything", Value(), collect);

    QCOMPARE(results,
             (std::vector<MethodResult>{MethodResult::notImplemented(), MethodResult::notImplemented()}));
}

void TestChannel::malformedCallGetsChannelError_data() {
    QTest::addColumn<QByteArray>("bytes");

    QTest::addRow("garbage") << hex("ff ff ff");
    QTest::addRow("name is not a string") << hex("03 01000000 00");
    // Empty is valid as a reply but not as a call, so it must be answered with an error here.
    QTest::addRow("empty") << QByteArray();
}

void TestChannel::malformedCallGetsChannelError() {
    QFETCH(QByteArray, bytes);

    LocalMessenger messenger;
    MethodChannel channel(messenger, kChannelName);
    int handlerCalls = 0;
    channel.setMethodCallHandler([&](const MethodCall&, MethodReply& reply) {
        ++handlerCalls;
        reply.success();
    });

    std::vector<Buffer> replies;
    // Sends raw bytes past the channel's encoder, which could not produce such a call.
    messenger.send(kChannelName, toBuffer(bytes), [&](Buffer reply) { replies.push_back(std::move(reply)); });

    // The handler must not see a call that could not be decoded, yet the sender still gets exactly
    // one reply, an error with a message.
    QCOMPARE(handlerCalls, 0);
    QCOMPARE(replies.size(), std::size_t{1});
    const MethodResult result = StandardMethodCodec::decodeReply(replies[0]);
    QVERIFY(result.isError());
    QCOMPARE(result.errorCode(), std::string("Channel"));
    QVERIFY(result.errorMessage() && !result.errorMessage()->empty());
}

void TestChannel::malformedReplyBecomesChannelError() {
    LocalMessenger messenger;
    // Takes the place of a host channel and answers with a lone 02, which is no known envelope.
    messenger.setMessageHandler(kChannelName,
                                [](Buffer, LocalMessenger::ReplyCallback reply) { reply({0x02}); });
    MethodChannel channel(messenger, kChannelName);

    std::vector<MethodResult> results;
    channel.invokeMethod("anything", Value(), [&](MethodResult result) { results.push_back(result); });

    QCOMPARE(results.size(), std::size_t{1});
    QVERIFY(results[0].isError());
    // The decoding failure is turned into a result for the callback; an exception out of
    // invokeMethod would fail the test.
    QCOMPARE(results[0].errorCode(), std::string("Channel"));
}

void TestChannel::unencodableResultBecomesChannelError() {
    LocalMessenger messenger;
    MethodChannel channel(messenger, kChannelName);
    channel.setMethodCallHandler([](const MethodCall&, MethodReply& reply) {
        // One level over the limit, so the value cannot be encoded. success still returns true,
        // because the reply has been used up: the caller receives an error in its place. A failed
        // QVERIFY here leaves the lambda only, so the checks below are needed as well.
        QVERIFY(reply.success(nestedLists(StandardCodec::kMaxDepth + 1)));
    });

    std::vector<MethodResult> results;
    channel.invokeMethod("deep", Value(), [&](MethodResult result) { results.push_back(result); });

    QCOMPARE(results.size(), std::size_t{1});
    QVERIFY(results[0].isError());
    QCOMPARE(results[0].errorCode(), std::string("Channel"));
}

// The two rows share one path and differ in whether the kept reply is answered before it is
// dropped.
void TestChannel::deferredReply_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<MethodResult>("expected");

    QTest::addRow("answered later") << true << MethodResult::success(7);
    QTest::addRow("dropped unanswered") << false << MethodResult::notImplemented();
}

void TestChannel::deferredReply() {
    QFETCH(bool, answer);
    QFETCH(MethodResult, expected);

    LocalMessenger messenger;
    MethodChannel channel(messenger, kChannelName);
    // Outlives the handler, which moves its reply in here. It stands after the messenger, so it is
    // destroyed first.
    std::optional<MethodReply> pending;
    channel.setMethodCallHandler(
        [&](const MethodCall&, MethodReply& reply) { pending.emplace(std::move(reply)); });

    std::vector<MethodResult> results;
    channel.invokeMethod("slow", Value(), [&](MethodResult result) { results.push_back(result); });
    // The moved-from reply died with the handler and must not have answered for the pending one.
    QVERIFY(results.empty());
    QVERIFY(pending && !pending->isAnswered());

    if (answer) {
        QVERIFY(pending->success(7));
    }
    // Destroys the reply. Unanswered, it now sends "not implemented"; after success(7) it must add
    // nothing, so one result is expected either way.
    pending.reset();

    QCOMPARE(results, std::vector<MethodResult>{expected});
}

// Two replies with separate callbacks show who is told what when one is assigned over the other.
void TestChannel::moveAssignmentClosesTheOldReply() {
    std::vector<Buffer> first;
    std::vector<Buffer> second;
    MethodReply reply([&](Buffer envelope) { first.push_back(std::move(envelope)); });
    MethodReply other([&](Buffer envelope) { second.push_back(std::move(envelope)); });

    reply = std::move(other);
    // The reply that was replaced can no longer be answered, so it is closed with an empty
    // envelope, "not implemented". The one moved in stays open.
    QCOMPARE(first, std::vector<Buffer>{Buffer{}});
    QVERIFY(second.empty());

    // The answer goes to the callback that came with the move, and the closed one is not called a
    // second time.
    QVERIFY(reply.success(1));
    QCOMPARE(second, std::vector<Buffer>{StandardMethodCodec::encodeSuccess(1)});
    QCOMPARE(first.size(), std::size_t{1});
}

// Runs without an application object, which fits code whose calls are answered directly and not
// through an event loop.
QTEST_APPLESS_MAIN(TestChannel)

#include "test_channel.moc"
