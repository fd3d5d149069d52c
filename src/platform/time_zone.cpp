#include "platform/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace velk {

void pinLocalTimeZone()
{
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}

} // namespace velk
