#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace velk::test {

// The launcher processes a road starts, each with all it has said so far (its output and its
// errors in one stream, as a log is read): the road follows a launcher by its log lines.
class LauncherRuns {
public:
    LauncherRuns() = default;
    ~LauncherRuns()
    {
        end();
        qDeleteAll(m_processes);
    }
    LauncherRuns(const LauncherRuns&) = delete;
    LauncherRuns& operator=(const LauncherRuns&) = delete;

    // A road cannot go on without its launcher: one that does not start ends the test program.
    QProcess* start(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment)
    {
        auto* process = new QProcess;
        m_processes.append(process);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(process, &QProcess::readyRead, process,
                         [this, process] { m_output[process] += process->readAll(); });
        process->start(program, arguments);
        if (!process->waitForStarted(10000)) {
            qFatal("%s did not start", qPrintable(QFileInfo(program).fileName()));
        }
        return process;
    }

    // What the process has said so far; a road clears it to read only what comes after.
    QByteArray& output(QProcess* process) { return m_output[process]; }

    const QList<QProcess*>& processes() const { return m_processes; }

    // Kills every launcher still running and waits for it to go.
    void end()
    {
        for (QProcess* process : std::as_const(m_processes)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

private:
    QList<QProcess*> m_processes;
    QHash<QProcess*, QByteArray> m_output;
};

} // namespace velk::test
