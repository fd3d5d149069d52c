#pragma once

namespace velk {

// Reads the system's time zone once. Without TZ, the C library looks at /etc/localtime again on
// every local-time conversion, and the patch engine converts one date per list entry.
void pinLocalTimeZone();

} // namespace velk
