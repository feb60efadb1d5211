// The callbacks the library leaves to the application. Conversions never report progress and
// never abort.
#include "gnss_raw/rtklib_support.hpp"

extern "C" {

int showmsg(const char*, ...) {
    return 0;
}

void settspan(gtime_t, gtime_t) {}

void settime(gtime_t) {}
}
