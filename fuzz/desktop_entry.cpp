// Desktop entries and mimeapps.list are the person's own files, rewritten when the launcher
// registers its URL scheme: reading and writing one back must keep every key and every line, and
// an edit must change nothing but the key it sets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "platform/native/desktop_entry.h"

using velk::native::KeyFile;

namespace {

std::vector<KeyFile::Entry> without(std::vector<KeyFile::Entry> entries, const std::string& group,
                                    const std::string& key)
{
    std::erase_if(entries,
                  [&](const KeyFile::Entry& entry) { return entry.group == group && entry.key == key; });
    return entries;
}

void edit(const std::string& text, const std::string& group, const std::string& key, const std::string& value)
{
    KeyFile file = KeyFile::parse(text);
    const std::vector<KeyFile::Entry> before = file.entries();
    file.setValue(group, key, value);
    const KeyFile after = KeyFile::parse(file.text());
    const std::string* read = after.value(group, key);
    FUZZ_CHECK_SAYING(read && *read == value, file.text());
    FUZZ_CHECK_SAYING(without(after.entries(), group, key) == without(before, group, key), file.text());
    for (const KeyFile::Entry& entry : after.entries()) {
        FUZZ_CHECK_SAYING(entry.group != group || entry.key != key || entry.value == value, file.text());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const KeyFile file = KeyFile::parse(text);
    const std::string written = file.text();
    // Byte for byte, but for the line end a last line gets.
    FUZZ_CHECK(written == text || written == text + '\n');
    const KeyFile again = KeyFile::parse(written);
    FUZZ_CHECK(again.entries() == file.entries());
    FUZZ_CHECK(again.text() == written);

    // The launcher's own edits, and one of a key that is already there.
    edit(written, "Default Applications", "x-scheme-handler/velklauncher", "velklauncher.desktop");
    edit(written, "Desktop Entry", "Exec", "\"/opt/VELK launcher/velk_launcher\" %u");
    const std::vector<KeyFile::Entry> entries = file.entries();
    if (!entries.empty()) {
        const KeyFile::Entry& chosen = entries[size % entries.size()];
        edit(written, chosen.group, chosen.key, "changed");
    }
    return 0;
}
