#include "pointfiles/laz_layout.hpp"
#include "pointfiles/laz_reader.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <sstream>
#include <string>

// A whole LAZ file: the layout check, then (when the check lets it through) the reader decoding
// every point, with its own decoders or LASzip's. The bytes live in an anonymous memory file so
// that runs leave nothing on disk.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavrin::desktop;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream stream(bytes);
    if (!check_laz_layout(stream, size).problem.empty()) return 0;
    const int fd = memfd_create("laz-body", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        PointStreamLimits limits;
        limits.max_points = 1'000'000;
        auto opened = open_laz_stream("/proc/self/fd/" + std::to_string(fd), limits);
        if (opened.stream == nullptr && opened.error.empty()) __builtin_trap();
        if (opened.stream != nullptr) {
            PointChunk chunk;
            while (opened.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty()) {
            }
        }
    }
    close(fd);
    return 0;
}
