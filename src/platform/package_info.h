#pragma once

#include <QString>

namespace velk {

// The host program's name, version and build number, as its version information gives them.
struct PackageInfo {
    QString productName;
    QString version;
    QString buildNumber;

    // The product version has the form "x.y.z+build"; the build number ends at a second '+'.
    static PackageInfo fromProductVersion(const QString& productName, const QString& productVersion);

    // What the host put into the application object (name and version) at start.
    static PackageInfo current();

    // "name version+build", the title by which a second start finds this instance.
    QString windowTitle() const;
};

} // namespace velk
