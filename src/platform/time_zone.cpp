#include "platform/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace velk {

void pinLocalTimeZone()
{
#ifdef _WIN32
    // The C runtime reads the system's zone once here; there is no zone file to pin.
    ::_tzset();
#else
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
#endif
}

} // namespace velk
