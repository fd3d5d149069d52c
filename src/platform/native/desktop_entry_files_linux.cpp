#include "platform/native/desktop_entry_files.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace velk::native {

fs::path homeFolder()
{
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        throw std::runtime_error("HOME is not set");
    }
    return home;
}

fs::path xdgHome(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/') {
        return value;
    }
    return homeFolder() / fallback;
}

std::string readTextFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFileAtomically(const fs::path& path, const std::string& text, fs::perms permissions)
{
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
    fs::permissions(temporary, permissions);
    fs::rename(temporary, path);
}

} // namespace velk::native
