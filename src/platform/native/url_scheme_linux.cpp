/*
 * Registers a link scheme by writing a desktop entry that declares the handler and then naming
 * that entry as the default in mimeapps.list. The entry is written first, so the default is not
 * set if that write throws.
 */
#include "platform/native/url_scheme.h"

#include <filesystem>

#include "platform/native/desktop_entry.h"
#include "platform/native/desktop_entry_files.h"

namespace fs = std::filesystem;

namespace velk::native {

void registerUrlScheme(const std::string& scheme, const std::string& displayName,
                       const std::string& executablePath)
{
    const std::string mimeType = "x-scheme-handler/" + scheme;
    const std::string entryName = scheme + ".desktop";
    const fs::path entryPath = xdgHome("XDG_DATA_HOME", ".local/share") / "applications" / entryName;
    const fs::path mimeappsPath = xdgHome("XDG_CONFIG_HOME", ".config") / "mimeapps.list";

    const std::string group = "Desktop Entry";
    KeyFile entry = KeyFile::parse(readTextFile(entryPath));
    entry.setValue(group, "Type", "Application");
    // A name already in the file is kept; displayName only fills a gap.
    if (!entry.value(group, "Name")) {
        entry.setValue(group, "Name", displayName);
    }
    // The %u stays outside the quoted path so that the desktop replaces it with the opened link.
    entry.setValue(group, "Exec", quoteExecArgument(executablePath) + " %u");
    entry.setValue(group, "MimeType", mimeType + ";");
    entry.setValue(group, "NoDisplay", "true");
    entry.setValue(group, "Terminal", "false");
    writeFileAtomically(entryPath, entry.text());

    KeyFile mimeapps = KeyFile::parse(readTextFile(mimeappsPath));
    mimeapps.setValue("Default Applications", mimeType, entryName);
    writeFileAtomically(mimeappsPath, mimeapps.text());
}

} // namespace velk::native
