#pragma once

#include <cerrno>
#include <chrono>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "app/patch/file_ops.h"
#include "platform/file_system.h"
#include "platform/native/processes.h"

namespace velk::test {

// A file another program holds: a real process keeps it open, for the system to name, and the
// file-system seam refuses to replace or remove it (EBUSY, as Windows refuses a file in use)
// `times` times, or for good when `times` is negative, counting the refusals. The wait for a held
// file is shortened to `patience` meanwhile. Let go with release() or when this ends.
class HeldFile {
public:
    HeldFile(const QString& path, int times, std::chrono::milliseconds patience = std::chrono::milliseconds(600))
        : m_path(path)
        , m_times(times)
    {
        m_holder.start(QStringLiteral("sh"),
                       {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; exec sleep 60"), path});
        if (!m_holder.waitForStarted()) {
            return;
        }
        m_holderId = m_holder.processId();
        files::setHeldFault([this](const QString& held) {
            if (held == m_path && (m_times < 0 || m_refused < m_times)) {
                ++m_refused;
                return EBUSY;
            }
            return 0;
        });
        file_ops::setHeldPatience(patience);
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // The holder runs and the system sees it holding the file.
    bool isHeld() const
    {
        return m_holder.state() == QProcess::Running &&
               !native::processesUsing(files::nativePathText(m_path)).empty();
    }
    qint64 holderId() const { return m_holderId; }
    // How often a replacement or removal was refused.
    int refused() const { return m_refused; }

    void release()
    {
        files::setHeldFault({});
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.kill();
            m_holder.waitForFinished();
        }
    }

private:
    QString m_path;
    int m_times;
    int m_refused = 0;
    qint64 m_holderId = 0;
    QProcess m_holder;
};

} // namespace velk::test
