#include "app/patch/root_lock.h"

#include <cerrno>
#include <utility>

#include <QDir>

#include "app/app_log_categories.h"
#include "platform/file_system.h"

namespace velk {

std::shared_ptr<RootLock> RootLock::take(const QString& root)
{
    std::intptr_t handle = -1;
    int error = 0;
    bool made = false;
    // Again when the update before removed the folder it had made just as this one took the lock.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A folder that cannot be made is not the lock's business: the run's first file reports it.
        made = files::kindOf(root) == files::Kind::missing && QDir().mkpath(root);
        handle = files::lockFolder(root);
        error = handle < 0 ? errno : 0;
        if (error != ENOENT) {
            break;
        }
    }
    if (error == EWOULDBLOCK) {
        qCWarning(lcPatch).noquote() << "another update of this folder is running:" << root;
        return nullptr;
    }
    if (handle < 0) {
        qCWarning(lcPatch).noquote() << "the folder cannot be locked, errno =" << error
                                     << "- updating it all the same:" << root;
    }
    return std::shared_ptr<RootLock>(new RootLock(root, handle, made));
}

RootLock::RootLock(QString root, std::intptr_t handle, bool made)
    : m_root(std::move(root))
    , m_handle(handle)
    , m_made(made)
{
}

RootLock::~RootLock()
{
    files::unlockFolder(m_handle, m_root, m_made);
}

} // namespace velk
