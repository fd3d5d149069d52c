#include "platform/native/drives.h"

#include <filesystem>
#include <set>

#include <mntent.h>
#include <sys/statvfs.h>

namespace fs = std::filesystem;

namespace velk::native {

namespace {

// Volumes that hold files of the user's: block devices, network and fuse mounts, and the overlay
// root of a container; not /proc, /sys, tmpfs and the like.
bool isStorage(const mntent& entry)
{
    static const std::set<std::string> kStorageTypes{"overlay", "nfs",   "nfs4",     "cifs", "smb3",
                                                     "zfs",     "btrfs", "virtiofs", "9p"};
    const std::string source = entry.mnt_fsname;
    const std::string type = entry.mnt_type;
    return source.starts_with("/dev/") || kStorageTypes.contains(type) || type.starts_with("fuse.");
}

std::optional<std::int64_t> freeSpace(const std::string& mountPoint)
{
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0 || info.f_blocks == 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

template <typename Visit> void forEachMount(Visit visit)
{
    FILE* table = ::setmntent("/proc/self/mounts", "r");
    if (!table) {
        return;
    }
    mntent entry{};
    char buffer[4096];
    while (::getmntent_r(table, &entry, buffer, sizeof buffer)) {
        visit(entry);
    }
    ::endmntent(table);
}

} // namespace

std::vector<Drive> listDrives()
{
    std::vector<Drive> drives;
    std::set<std::string> seen;
    forEachMount([&](const mntent& entry) {
        if (isStorage(entry) && seen.insert(entry.mnt_dir).second) {
            drives.push_back(Drive{entry.mnt_dir, freeSpace(entry.mnt_dir)});
        }
    });
    return drives;
}

std::string driveOf(const std::string& path)
{
    std::error_code error;
    fs::path existing = fs::absolute(path, error);
    while (!existing.empty() && !fs::exists(existing, error) && existing != existing.root_path()) {
        existing = existing.parent_path();
    }
    existing = fs::weakly_canonical(existing, error);
    const std::string target = existing.string();
    std::string best;
    forEachMount([&](const mntent& entry) {
        const std::string mount = entry.mnt_dir;
        const bool holds =
            target == mount || mount == "/" ||
            (target.starts_with(mount) && target.size() > mount.size() && target[mount.size()] == '/');
        if (holds && mount.size() >= best.size()) {
            best = mount;
        }
    });
    return best;
}

} // namespace velk::native
