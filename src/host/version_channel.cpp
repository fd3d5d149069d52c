#include "host/version_channel.h"

#include <chrono>
#include <optional>

#include <QLoggingCategory>

#include "channel/channels.h"
#include "platform/native/process_info.h"
#include "platform/native/processes.h"
#include "platform/native/shortcut.h"

Q_LOGGING_CATEGORY(lcChannel, "velk.host")

namespace velk {

using channel::MethodCall;
using channel::MethodReply;
using channel::Value;

namespace {

constexpr auto kKillWait = std::chrono::milliseconds(1000);

// The text under key, when the argument is a map that has one.
std::optional<std::string> stringArgument(const Value& argument, std::string_view key)
{
    const Value* value = argument.isMap() ? argument.find(key) : nullptr;
    if (!value || !value->asString()) {
        return std::nullopt;
    }
    return *value->asString();
}

void failBadArgument(MethodReply& reply, const char* message, const std::string& what)
{
    qCWarning(lcChannel).noquote() << "bad channel argument:" << QString::fromStdString(what);
    reply.error("Channel", std::string(message), Value(what));
}

Value pathReply(const std::string& path)
{
    return Value(Value::Map{{Value("path"), Value(path)}});
}

} // namespace

VersionChannel::VersionChannel(channel::BinaryMessenger& messenger)
    : m_channel(messenger, channel::kVersionChannel)
{
    m_channel.setMethodCallHandler(&VersionChannel::handle);
}

void VersionChannel::handle(const MethodCall& call, MethodReply& reply)
{
    const std::string& method = call.method;
    const bool known = method == "startNewVersion" || method == "killProcess" || method == "createShortcut" ||
                       method == "getModulePath" || method == "getProgramFilesPath";
    if (!known) {
        reply.notImplemented();
        return;
    }
    if (!call.argument.isMap()) {
        failBadArgument(reply, method == "createShortcut" ? kShortcutFailed : kStartFailed,
                        method + " takes a map as its argument");
        return;
    }

    if (method == "startNewVersion" || method == "killProcess") {
        const auto exeFile = stringArgument(call.argument, "exeFile");
        if (!exeFile) {
            failBadArgument(reply, kStartFailed, method + " needs the text exeFile");
            return;
        }
        const bool done = method == "startNewVersion" ? native::startProcess(*exeFile)
                                                      : native::killProcessesByImageName(*exeFile, kKillWait);
        if (done) {
            reply.success(Value());
        } else {
            reply.error("Channel", std::string(kStartFailed), Value());
        }
    } else if (method == "createShortcut") {
        const auto filePath = stringArgument(call.argument, "filePath");
        const auto linkName = stringArgument(call.argument, "linkName");
        if (!filePath || !linkName) {
            failBadArgument(reply, kShortcutFailed, "createShortcut needs the texts filePath and linkName");
            return;
        }
        if (native::createDesktopShortcut(*filePath, *linkName)) {
            reply.success(Value());
        } else {
            reply.error("Channel", std::string(kShortcutFailed), Value());
        }
    } else if (method == "getModulePath") {
        reply.success(pathReply(native::modulePath()));
    } else {
        reply.success(pathReply(native::programFilesPath()));
    }
}

} // namespace velk
