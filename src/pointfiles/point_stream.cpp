#include "pointfiles/point_stream.hpp"

namespace zavrin::desktop {

const std::string& PointStreamSource::crs_wkt() const {
    static const std::string empty;
    return empty;
}

}  // namespace zavrin::desktop
