#include "platform/native/process_info.h"

#include <filesystem>
#include <system_error>

#include "velk_build_settings.h"

namespace velk::native {

std::string BuildWindowTitle()
{
    const std::string name = build::kProductName;
    const std::string version = build::kProductVersion;
    if (name.empty() || version.empty()) {
        return {};
    }
    return name + " " + version;
}

std::vector<std::string> CommandLineArguments(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] ? argv[i] : "";
        arguments.emplace_back(isValidUtf8(argument) ? std::string(argument) : std::string());
    }
    return arguments;
}

std::string modulePath()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string programFilesPath()
{
    return "/opt";
}

} // namespace velk::native
