// Patch-list text: the list reader, and the folder and name fields of an entry, which decide where
// a downloaded file is written.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include "app/patch/patch_list.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const velk::PatchList list = velk::PatchList::parse(bytes);
    FUZZ_CHECK(list.headerCount() >= 1 && list.headerCount() <= 3);
    FUZZ_CHECK(list.isEmpty() || list.headerCount() == 3);

    std::size_t index = 0;
    for (const velk::PatchEntry& entry : list.entries()) {
        FUZZ_CHECK(!entry.line.isEmpty());
        FUZZ_CHECK(!entry.line.contains('\n') && !entry.line.contains('\r'));
        FUZZ_CHECK(entry.position >= 0 && entry.position <= static_cast<int>(index));
        FUZZ_CHECK(list.position(index) == entry.position);
        FUZZ_CHECK(list.entries()[static_cast<std::size_t>(entry.position)].line == entry.line);
        // The first of its lines: no earlier line is equal.
        for (std::size_t earlier = 0; earlier < static_cast<std::size_t>(entry.position); ++earlier) {
            FUZZ_CHECK(list.entries()[earlier].line != entry.line);
        }
        ++index;
        if (entry.problem()) {
            continue;
        }
        // Accepted: the file lands directly in the folder, whatever the folder text looked like.
        const QString folder = entry.folderText();
        const QString name = entry.nameText();
        const QString cleanFolder = QDir::cleanPath(folder);
        FUZZ_CHECK(cleanFolder.startsWith(QLatin1Char('/')));
        FUZZ_CHECK(!cleanFolder.split(QLatin1Char('/')).contains(QStringLiteral("..")));
        const QString expected =
            (cleanFolder == QLatin1String("/") ? QString() : cleanFolder) + QLatin1Char('/') + name;
        FUZZ_CHECK(QDir::cleanPath(folder + QLatin1Char('/') + name) == expected);
        FUZZ_CHECK(entry.relativePath() ==
                   (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + name);
    }
    return 0;
}
