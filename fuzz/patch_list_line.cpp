// Patch-list text: the line splitter, and the folder and name fields of an entry, which decide
// where a downloaded file is written.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include "app/module/patch_files.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QStringList lines = velk::splitLines(bytes);
    FUZZ_CHECK(!lines.isEmpty());
    QString joined = QString::fromUtf8(bytes);
    joined.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    FUZZ_CHECK(lines.join(QLatin1Char('\n')) == joined);

    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 3) {
            continue;
        }
        const QString& folder = fields[1];
        const QString& name = fields[2];
        try {
            velk::checkStaysInside(folder, name);
        } catch (const std::invalid_argument&) {
            continue;
        } catch (const std::runtime_error&) {
            continue;
        }
        // Accepted: the file lands directly in the folder, whatever the folder text looked like.
        const QString cleanFolder = QDir::cleanPath(folder);
        FUZZ_CHECK(cleanFolder.startsWith(QLatin1Char('/')));
        FUZZ_CHECK(!cleanFolder.split(QLatin1Char('/')).contains(QStringLiteral("..")));
        const QString expected =
            (cleanFolder == QLatin1String("/") ? QString() : cleanFolder) + QLatin1Char('/') + name;
        FUZZ_CHECK(QDir::cleanPath(folder + QLatin1Char('/') + name) == expected);
    }
    return 0;
}
