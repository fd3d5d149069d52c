#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velk::test {

// Marks a file immutable for as long as this lives: not even root may delete, rename or change it.
// The tests run as root, where no permission stops a deletion; this is how they meet a file that
// cannot go (on Windows: one that the running game holds). Needs a file system with the flag and
// the right to set it: check isSet().
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path)
        : m_path(path)
    {
        m_set = setFlag(true);
    }
    ~ImmutableFile()
    {
        if (m_set) {
            setFlag(false);
        }
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool isSet() const { return m_set; }

private:
    bool setFlag(bool on) const
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QString m_path;
    bool m_set = false;
};

} // namespace velk::test
