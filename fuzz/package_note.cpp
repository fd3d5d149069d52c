// A downloaded launcher's version is read from its file before it is registered or started: any
// bytes at all yield a plain version text or nothing, and no read goes past the file or asks for
// more than a small table at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "platform/native/package_note.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file(reinterpret_cast<const char*>(data), size);
    const std::string version =
        velk::native::packageNoteVersion([&file](std::uint64_t offset, std::size_t count, std::string& out) {
            FUZZ_CHECK_SAYING(count <= 64 * 1024, "asked for " + std::to_string(count) + " bytes");
            if (offset > file.size() || count > file.size() - offset) {
                return false;
            }
            out = file.substr(static_cast<std::size_t>(offset), count);
            return true;
        });
    for (const char c : version) {
        FUZZ_CHECK_SAYING(std::strchr("0123456789.+-", c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'),
                          "read the version " + version);
    }
    FUZZ_CHECK(version.size() <= 64);
    return 0;
}
