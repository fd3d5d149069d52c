// The patch lists' date form ("Tue, 3 Oct 2023 08:12:45 KST"): a date the engine reads must come
// back as the same second once written, or a file would never count as current; and an entry
// with that date is refused before any transfer exactly when the reader refuses the date.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ctime>
#include <stdexcept>
#include <string>

#include <QDateTime>
#include <QString>

#include "app/patch/patch_list.h"
#include "check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A zone with daylight saving and a long history, the same on every run: the interesting
    // dates are those that fall into a gap or repeat.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

namespace {

// Whether an entry of the given date is refused as one; nullopt when the text cannot stand in an
// entry's date field (a field or line separator).
std::optional<bool> entryRefused(const QByteArray& date)
{
    if (date.contains('\t') || date.contains('\n') || date.contains('\r')) {
        return std::nullopt;
    }
    const velk::PatchList list = velk::PatchList::parse("Base: x\nVersion: 1\nTotal: 1\n0\t/\ta\t1\t" + date);
    if (list.entries().size() != 1) {
        return std::nullopt;
    }
    return list.entries().front().problem().has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<bool> refused = entryRefused(text.toUtf8());
    FUZZ_CHECK_SAYING(!refused || *refused == !velk::listDateSeconds(text.toUtf8()),
                      "entry dated " + text.toStdString());
    QDateTime read;
    try {
        read = velk::formatDateTime(text);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(!velk::listDateSeconds(text.toUtf8()));
        return 0;
    }
    // Both readings accept the same texts. (Not always the same second: for a local time that a
    // clock change skips or repeats, mktime's answer depends on what it was asked before.)
    FUZZ_CHECK(velk::listDateSeconds(text.toUtf8()).has_value());
    FUZZ_CHECK(read.isValid());
    const qint64 seconds = read.toSecsSinceEpoch();
    const QString written = velk::writeDateTime(read);
    const std::string detail =
        "read " + text.toStdString() + " as " + std::to_string(seconds) + ", wrote " + written.toStdString();
    qint64 again = 0;
    try {
        again = velk::formatDateTime(written).toSecsSinceEpoch();
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK_SAYING(!"the written date is read back", detail);
    }
    FUZZ_CHECK_SAYING(again == seconds, detail + ", read that as " + std::to_string(again));
    return 0;
}
