#pragma once

#include <cstdint>
#include <memory>

#include <QString>

namespace velk {

// One update of an install folder at a time, between processes (the launcher and velk-patch, two
// velk-patch) and within one: two runs over the same files would replace each other's partial
// files and moves. Held from take() until the last copy of the pointer goes. A run of the engine
// takes it for its own length unless its caller hands it one (SyncJob::rootLock): the launcher's
// client update holds it across the run and the move of the files into place after it.
class RootLock {
public:
    // The lock of root, the folder made first when it is not there yet (and taken away again with
    // the lock when nothing was put in it). nullptr while another update holds it; on a file system
    // that has no locks the update goes ahead unguarded, as it would have before, with a warning in
    // the log.
    static std::shared_ptr<RootLock> take(const QString& root);

    ~RootLock();
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

    const QString& root() const { return m_root; }

private:
    RootLock(QString root, std::intptr_t handle, bool made);

    QString m_root;
    std::intptr_t m_handle;
    bool m_made;
};

} // namespace velk
