/*
 * Default answers for sources without such texts; each static string outlives the call, so the
 * returned reference stays valid.
 */
#include "pointfiles/point_stream.hpp"

namespace zavrin::desktop {

const std::string& PointStreamSource::crs_wkt() const {
    static const std::string empty;
    return empty;
}

const std::string& PointStreamSource::geotiff_keys() const {
    static const std::string empty;
    return empty;
}

const std::string& PointStreamSource::crs_problem() const {
    static const std::string empty;
    return empty;
}

}  // namespace zavrin::desktop
