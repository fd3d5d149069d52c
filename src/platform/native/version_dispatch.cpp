#include "platform/native/version_dispatch.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/native/process_info.h"
#include "platform/native/processes.h"
#include "platform/native/shortcut.h"

namespace velk::native {

using channel::MethodCall;
using channel::MethodReply;
using channel::Value;

namespace {

// The text under key, when the argument is a map that has one.
std::optional<std::string> stringArgument(const Value& argument, std::string_view key)
{
    const Value* value = argument.isMap() ? argument.find(key) : nullptr;
    if (!value || !value->asString()) {
        return std::nullopt;
    }
    return *value->asString();
}

Value pathReply(const std::string& path)
{
    return Value(Value::Map{{Value("path"), Value(path)}});
}

} // namespace

VersionOperations platformVersionOperations(std::function<void(const std::string& why)> refused)
{
    // The one wait on the channel: the task-kill tool holds the window's thread at most this long.
    static constexpr auto kKillWait = std::chrono::milliseconds(1000);
    return VersionOperations{
        .startProgram = [](const std::string& commandLine) { return startProcess(commandLine); },
        .killImage = [](const std::string& image) { return killProcessesByImageName(image, kKillWait); },
        .createShortcut = [](const std::string& target,
                             const std::string& linkName) { return createDesktopShortcut(target, linkName); },
        .modulePath = [] { return modulePath(); },
        .programFilesPath = [] { return programFilesPath(); },
        .refused = std::move(refused),
    };
}

void handleVersionCall(const VersionOperations& operations, const MethodCall& call, MethodReply& reply)
{
    const auto refuse = [&](const char* message, const std::string& why) {
        if (operations.refused) {
            operations.refused(why);
        }
        reply.error("Channel", std::string(message), Value(why));
    };

    const std::string& method = call.method;
    const bool known = method == "startNewVersion" || method == "killProcess" || method == "createShortcut" ||
                       method == "getModulePath" || method == "getProgramFilesPath";
    if (!known) {
        reply.notImplemented();
        return;
    }
    if (!call.argument.isMap()) {
        refuse(method == "createShortcut" ? kShortcutFailed : kStartFailed,
               method + " takes a map as its argument");
        return;
    }

    if (method == "startNewVersion" || method == "killProcess") {
        const auto exeFile = stringArgument(call.argument, "exeFile");
        if (!exeFile) {
            refuse(kStartFailed, method + " needs the text exeFile");
            return;
        }
        const bool done =
            method == "startNewVersion" ? operations.startProgram(*exeFile) : operations.killImage(*exeFile);
        if (done) {
            reply.success(Value());
        } else {
            reply.error("Channel", std::string(kStartFailed), Value());
        }
    } else if (method == "createShortcut") {
        const auto filePath = stringArgument(call.argument, "filePath");
        const auto linkName = stringArgument(call.argument, "linkName");
        if (!filePath || !linkName) {
            refuse(kShortcutFailed, "createShortcut needs the texts filePath and linkName");
            return;
        }
        if (operations.createShortcut(*filePath, *linkName)) {
            reply.success(Value());
        } else {
            reply.error("Channel", std::string(kShortcutFailed), Value());
        }
    } else if (method == "getModulePath") {
        reply.success(pathReply(operations.modulePath()));
    } else {
        reply.success(pathReply(operations.programFilesPath()));
    }
}

} // namespace velk::native
