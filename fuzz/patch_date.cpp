// The patch lists' date form ("Tue, 3 Oct 2023 08:12:45 KST"): a date the engine reads must come
// back as the same second once written, or a file would never count as current.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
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
