#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include <qcoro/qcorosignal.h>

namespace velk::shell {

namespace {
struct Seams {
    std::function<bool(const QUrl&)> opener;
    std::function<std::optional<QString>()> downloads;
    std::function<void(int)> exit;
    FolderPicker picker;
    std::function<bool()> systemTray;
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

bool hasSystemTray()
{
    return seams().systemTray ? seams().systemTray() : QSystemTrayIcon::isSystemTrayAvailable();
}

void setSystemTrayCheck(std::function<bool()> check)
{
    seams().systemTray = std::move(check);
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

QCoro::Task<std::optional<QString>> pickFolder(QString title, QWidget* parent)
{
    if (seams().picker) {
        co_return co_await seams().picker(title);
    }
    // Opened with open() and awaited: a picker run with exec() would spin a second event loop
    // under every running download.
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog) {
        co_return std::nullopt;
    }
    const QStringList picked = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || picked.isEmpty() || picked.first().isEmpty()) {
        co_return std::nullopt;
    }
    co_return QDir::toNativeSeparators(picked.first());
}

void setFolderPicker(FolderPicker picker)
{
    seams().picker = std::move(picker);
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
