#pragma once

#include <string>

namespace velk::native {

// Where the installer placed this launcher root, the entry the system lists it by (on Windows the
// installed programs' entry the installer writes) names `version`, the version that runs now: a
// launcher that updated itself is listed as what it is. An entry of another root, or none, is
// left alone. True when the entry was written.
bool updateInstalledVersion(const std::string& launcherRoot, const std::string& version);

} // namespace velk::native
