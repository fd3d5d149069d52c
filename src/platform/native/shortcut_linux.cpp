/*
 * Finds the user's desktop folder and writes a desktop entry there that starts a given program.
 * The folder comes from user-dirs.dirs if that names a usable one, and createDesktopShortcut asks
 * for it on each call. Errors while building or writing the entry become a false result.
 */
#include "platform/native/shortcut.h"

#include <filesystem>
#include <system_error>

#include "platform/native/desktop_entry.h"
#include "platform/native/desktop_entry_files.h"

namespace fs = std::filesystem;

namespace velk::native {

std::string desktopFolder()
{
    // user-dirs.dirs names the desktop, localised or moved; ~/Desktop when it does not.
    const fs::path home = homeFolder();
    std::string text;
    try {
        text = readTextFile(xdgHome("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    } catch (const std::system_error&) {
        // Unreadable counts as not there: the desktop is then the default one.
    }
    const KeyFile dirs = KeyFile::parse(text);
    if (const std::string* value = dirs.value("", "XDG_DESKTOP_DIR")) {
        std::string folder = *value;
        // Values in this file are normally written in quotes, as in "$HOME/Desk", and the quotes
        // are not part of the path.
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        // Dropping the six characters of "$HOME/" leaves a relative path to join to the home
        // folder. Values that are neither of this form nor absolute fall through to the default.
        if (folder.starts_with("$HOME/")) {
            return (home / folder.substr(6)).string();
        }
        if (!folder.empty() && folder.front() == '/') {
            return folder;
        }
    }
    return (home / "Desktop").string();
}

bool createDesktopShortcut(const std::string& target, const std::string& linkName)
{
    // The name must stay a single file name directly in the desktop folder.
    if (linkName.empty() || linkName == "." || linkName == ".." || linkName.find('/') != std::string::npos) {
        return false;
    }
    try {
        const std::string group = "Desktop Entry";
        KeyFile entry = KeyFile::parse({});
        entry.setValue(group, "Type", "Application");
        entry.setValue(group, "Name", fs::path(linkName).stem().string());
        entry.setValue(group, "Exec", quoteExecArgument(target));
        entry.setValue(group, "Terminal", "false");
        // Desktops start only entries that are marked executable.
        writeFileAtomically(fs::path(desktopFolder()) / linkName, entry.text(),
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace velk::native
