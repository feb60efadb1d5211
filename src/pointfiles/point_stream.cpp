#include "pointfiles/point_stream.hpp"


namespace zavrin::desktop {

const std::string& PointStreamSource::crs_wkt() const
{
    static const std::string empty;
    return empty;
}

std::string zero_chunk_request_error(const char* format)
{
    return std::string(format) + " chunk request must allow at least one point";
}

}  // namespace zavrin::desktop
