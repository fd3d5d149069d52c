// Stands in for the game executable: writes the exact arguments it was started with, as a JSON
// array, to fake-game-args.json beside itself, then waits until it is ended (two minutes at most).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
std::filesystem::path ownFolder()
{
#ifdef _WIN32
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
#else
    return std::filesystem::canonical("/proc/self/exe").parent_path();
#endif
}
} // namespace

int main(int argc, char* argv[])
{
    const auto folder = ownFolder();
    std::string json = "[";
    for (int i = 1; i < argc; ++i) {
        json += (i > 1 ? ", " : "") + jsonString(argv[i]);
    }
    json += "]\n";
    {
        const auto temporary = folder / "fake-game-args.json.tmp";
        std::ofstream(temporary) << json;
        std::filesystem::rename(temporary, folder / "fake-game-args.json");
    }
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 0;
}
