#pragma once

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <signal.h>
#include <sys/types.h>

namespace velk::test {

// The processes whose executable is the file at path. Programs that a launcher starts run detached
// from the test, so they are found by what they run, never by name: tests running side by side
// may run programs of the same name.
inline QList<pid_t> processesRunning(const QString& path)
{
    QList<pid_t> found;
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty()) {
        return found; // no such file: nothing runs from it
    }
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == target) {
            found.append(pid);
        }
    }
    return found;
}

// Ends, forcibly, every process running the file at path.
inline void endProcessesRunning(const QString& path)
{
    for (const pid_t pid : processesRunning(path)) {
        ::kill(pid, SIGKILL);
    }
}

} // namespace velk::test
