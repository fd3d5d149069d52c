#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace velk {

// The launcher's own folders: the launcher root holds "launcher_patch.txt" and one folder per
// launcher version.
class PatchModule {
public:
    // Forward slashes, no trailing slash.
    static QString launcherRoot();

    // Finds the launcher root from where the running executable lives: its folder, or the folder
    // above when the executable sits in the folder of its own version. When the host cannot say,
    // the root stays as it was and the failure is reported.
    static QCoro::Task<void> setCurrentDirectory();

    // Back to the initial root. For tests.
    static void reset();
};

} // namespace velk
