#include "multispectral/sequoia_band.hpp"
#include "scratch_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace zavrin::camera;

// A band still from the multispectral camera's card: the TIFF with its tags and XMP packet, and
// the XMP text readers on the raw bytes. A band read whole holds exactly its stated pixels.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zavrin::fuzz::ScratchFolder folder;
    const auto file = folder.write("IMG_0000_GRE.TIF", data, size);
    const auto result = read_sequoia_band(file);
    if (result.band.has_value() == !result.error.empty()) __builtin_trap();
    if (result.band) {
        if (!result.band->has_pixels()) __builtin_trap();
        (void)result.band->radiance(0, 0);
        (void)result.band->radiance(std::int32_t(result.band->width) - 1,
                                    std::int32_t(result.band->height) - 1);
        (void)result.band->vignetting(0.5, 0.5);
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)xmp_value(text, "Camera:BandName");
    (void)xmp_number(text, "Camera:CentralWavelength");
    if (const auto list = xmp_value(text, "Camera:VignettingPolynomial2D")) (void)parse_number_list(*list);
    (void)parse_number_list(text);
    const auto half = text.size() / 2;
    (void)parse_exif_time_us(text.substr(0, half), text.substr(half));
    return 0;
}
