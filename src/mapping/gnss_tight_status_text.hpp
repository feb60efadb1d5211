#pragma once

// The operator's one-line read-out of the tight GNSS solve: off, waiting for raw observables,
// pending until the capture ends, refused with the smoother's reason, or the final solve's counts.

#include "mapping/gnss_tight_coupler.hpp"

#include <string>

namespace zavrin::desktop {

std::string gnss_tight_status_text(bool tight_coupling, const GnssTightStatus& status);

}  // namespace zavrin::desktop
