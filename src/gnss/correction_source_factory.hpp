#pragma once

#include "gnss/correction_source.hpp"
#include "gnss/gnss_settings.hpp"

#include <memory>

namespace zavrin::gnss {

// The correction link the settings describe; never empty. Settings that describe no usable
// link (serial without a port, an NTRIP address without host or mountpoint, an https:// or
// otherwise refused address) give a standalone source. Nothing is started here.
std::shared_ptr<CorrectionSource> make_correction_source(const GnssSettings& settings);

}  // namespace zavrin::gnss
