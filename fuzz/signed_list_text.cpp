// What a signed list says of itself beside its entries: the release line (second header line) and
// the key statements published next to the list. Both come from the download hosts.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <QByteArray>
#include <QString>

#include "app/patch/key_statement.h"
#include "app/patch/list_signature.h"
#include "app/patch/patch_list.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The first line of the input as a list's second line: a release read back is written the same,
    // so no two texts stand for one release.
    const QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    if (!line.contains('\r')) {
        const velk::PatchList list = velk::PatchList::parse("Base: x\n" + line + "\nSize: 0\n");
        try {
            const std::optional<velk::ListRelease> release = velk::ListRelease::of(list);
            FUZZ_CHECK(release.has_value() == line.startsWith("Release:"));
            if (release) {
                const QByteArray written = "Release: sequence " + QByteArray::number(release->sequence) +
                                           " expires " +
                                           velk::ListRelease::expiryText(release->expires).toUtf8();
                FUZZ_CHECK_SAYING(written == line, written.toStdString() + " / " + line.toStdString());
                FUZZ_CHECK(release->sequence >= 0);
            }
        } catch (const std::invalid_argument&) {
            FUZZ_CHECK(line.startsWith("Release:"));
        }
    }

    // The whole input as a ".keys" file: every statement read is whole, in rising order.
    try {
        const std::vector<velk::KeyStatement> statements = velk::KeyStatement::readAll(bytes);
        qint64 last = 0;
        for (const velk::KeyStatement& statement : statements) {
            FUZZ_CHECK(statement.sequence > last);
            last = statement.sequence;
            FUZZ_CHECK(statement.key.size() == 32 && statement.signature.size() == 64);
            FUZZ_CHECK(bytes.contains(statement.keyText));
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
