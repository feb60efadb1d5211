#pragma once

// Private to the area: the library's header with the definitions its Debian build was made with,
// and guards on the layouts of the structures this area reads.

extern "C" {
#include <rtklib.h>
}

static_assert(NFREQ == 5 && NEXOBS == 3, "RTKLIB must be compiled with NFREQ=5 NEXOBS=3");
static_assert(sizeof(gtime_t) == 16);
static_assert(sizeof(obsd_t) == 216, "obsd_t layout differs from the Debian build");
static_assert(MAXSAT == 221, "satellite numbering differs from the Debian build");
