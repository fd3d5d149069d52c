#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::sim {

// Dates as the download hosts write and read them. Names are English whatever the process locale
// is: a Qt test program has set the locale from the environment by the time a request comes in.

// IMF-fixdate, as in Last-Modified: "Tue, 03 Oct 2023 08:12:45 GMT".
std::string httpDate(std::time_t time);

// Any of the three forms an HTTP date may take (IMF-fixdate, the obsolete RFC 850 form and
// asctime's); absent for every other text, the launcher's own form included.
std::optional<std::time_t> parseHttpDate(std::string_view text);

// The launcher's date form in local time, "Tue, 3 Oct 2023 08:12:45 ", with its closing blank.
std::string launcherDate(std::time_t time);

// The abbreviation of the local zone at that time, "KST" or "CEST".
std::string localZoneName(std::time_t time);

// Modification time of a file to the second, as HTTP dates and the launcher's form carry it.
std::time_t modificationTime(const std::filesystem::path& path);

} // namespace velk::sim
