#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>

namespace velk::shell {

namespace {
struct Seams {
    std::function<bool(const QUrl&)> opener;
    std::function<std::optional<QString>()> downloads;
    std::function<void(int)> exit;
};

Seams& seams()
{
    static Seams s;
    return s;
}
} // namespace

bool openUrl(const QUrl& url)
{
    return seams().opener ? seams().opener(url) : QDesktopServices::openUrl(url);
}

void setUrlOpener(std::function<bool(const QUrl&)> opener)
{
    seams().opener = std::move(opener);
}

std::optional<QString> downloadsFolder()
{
    if (seams().downloads) {
        return seams().downloads();
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder.isEmpty() ? std::nullopt : std::optional(folder);
}

void setDownloadsFolder(std::function<std::optional<QString>()> lookup)
{
    seams().downloads = std::move(lookup);
}

void exitProcess(int code)
{
    if (seams().exit) {
        seams().exit(code);
        return;
    }
    // The host's event loop ends and its main returns code, tearing the window down in order.
    QCoreApplication::exit(code);
}

void setProcessExit(std::function<void(int)> exit)
{
    seams().exit = std::move(exit);
}

} // namespace velk::shell
