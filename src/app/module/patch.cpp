#include "app/module/patch.h"

#include <stdexcept>

#include <QLoggingCategory>

#include "app/module/native_channel.h"
#include "platform/error_sink.h"
#include "platform/native/platform_constants.h"
#include "platform/package_info.h"

Q_LOGGING_CATEGORY(lcPatch, "velk.patch")

namespace velk {

namespace {

struct PatchState {
    QString launcherRoot = QString::fromStdString(platform::defaultLauncherRoot());
};

PatchState& state()
{
    static PatchState s;
    return s;
}

// The executable's folder from the host's answer; throws when the answer has none.
QString executableFolder(const channel::MethodResult& reply)
{
    if (!reply.isSuccess()) {
        throw std::runtime_error("getModulePath failed");
    }
    const channel::Value* path = reply.value().find("path");
    const std::string* text = path ? path->asString() : nullptr;
    if (!text || text->empty()) {
        throw std::runtime_error("getModulePath gave no path");
    }
    QString folder = QString::fromStdString(*text).replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder.truncate(folder.lastIndexOf(QLatin1Char('/')));
    return folder;
}

} // namespace

QString PatchModule::launcherRoot()
{
    return state().launcherRoot;
}

QCoro::Task<void> PatchModule::setCurrentDirectory()
{
    QString folder = state().launcherRoot;
    // The host reads nothing from the map, but every call carries one.
    channel::Value argument(
        channel::Value::Map{{channel::Value(std::string("text")), channel::Value(std::string("text"))}});
    const channel::MethodResult reply =
        co_await NativeChannel::invoke(std::string("getModulePath"), std::move(argument));
    try {
        folder = executableFolder(reply);
    } catch (const std::exception& e) {
        qCWarning(lcPatch) << "cannot tell where the launcher runs from:" << e.what();
        errors::report(std::current_exception(), QString::fromUtf8(e.what()) + QStringLiteral("/") +
                                                     QString::fromStdString(describeResult(reply)));
    }

    const qsizetype cut = folder.lastIndexOf(QLatin1Char('/'));
    if (cut >= 0 && folder.mid(cut + 1) == PackageInfo::current().version) {
        state().launcherRoot = folder.left(cut);
    } else {
        state().launcherRoot = folder;
    }
}

void PatchModule::reset()
{
    state() = PatchState{};
}

} // namespace velk
