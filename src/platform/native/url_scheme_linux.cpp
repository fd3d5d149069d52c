#include "platform/native/url_scheme.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/native/desktop_entry.h"

namespace fs = std::filesystem;

namespace velk::native {

namespace {

// $XDG_*_HOME when it is an absolute path, else the documented default under $HOME.
fs::path xdgHome(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        throw std::runtime_error("HOME is not set");
    }
    return fs::path(home) / fallback;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside the target and renamed over it, so a reader never sees half a file.
void writeFileAtomically(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    fs::path temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    fs::rename(temporary, path);
}

} // namespace

void registerUrlScheme(const std::string& scheme, const std::string& displayName,
                       const std::string& executablePath) {
    const std::string mimeType = "x-scheme-handler/" + scheme;
    const std::string entryName = scheme + ".desktop";
    const fs::path entryPath = xdgHome("XDG_DATA_HOME", ".local/share") / "applications" / entryName;
    const fs::path mimeappsPath = xdgHome("XDG_CONFIG_HOME", ".config") / "mimeapps.list";

    const std::string group = "Desktop Entry";
    KeyFile entry = KeyFile::parse(readFile(entryPath));
    entry.setValue(group, "Type", "Application");
    if (!entry.value(group, "Name")) {
        entry.setValue(group, "Name", displayName);
    }
    entry.setValue(group, "Exec", quoteExecArgument(executablePath) + " %u");
    entry.setValue(group, "MimeType", mimeType + ";");
    entry.setValue(group, "NoDisplay", "true");
    entry.setValue(group, "Terminal", "false");
    writeFileAtomically(entryPath, entry.text());

    KeyFile mimeapps = KeyFile::parse(readFile(mimeappsPath));
    mimeapps.setValue("Default Applications", mimeType, entryName);
    writeFileAtomically(mimeappsPath, mimeapps.text());
}

} // namespace velk::native
