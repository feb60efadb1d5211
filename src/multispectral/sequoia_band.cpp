/*
 * Turns a TIFF into a calibrated band and does the optics and radiometry on it. open_band_image
 * checks layout, size and strip extents before any pixels are allocated, and both
 * read_sequoia_band and load_band_pixels go through it. The order inside a read matters: pixels
 * and the XMP packet come from the image directory, then the handle moves to the EXIF directory,
 * whose focal-plane resolution read_lens needs to express the principal point in pixels. Missing
 * calibration mostly leaves defaults that later make the lens invalid or radiance empty, while a
 * bad image or a missing identity refuses the band. The lens and radiance methods then work on the
 * filled structs alone, without the file.
 */
#include "multispectral/sequoia_band.hpp"

#include "platform/text_trim.hpp"

#include <tiffio.h>

#include <Eigen/Geometry>

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <system_error>

namespace zavrin::camera {
namespace {

constexpr char kNotTiff[] = "not a readable TIFF";
constexpr char kNotBand[] = "not a single-channel 16-bit band image";
constexpr char kNoXmp[] = "no XMP packet: not a Sequoia band";
constexpr char kNoIdentity[] = "XMP has no Camera:BandName / Camera:CaptureUUID: not a Sequoia band";
constexpr double kHalfPi = std::numbers::pi / 2.0;

struct TiffCloser {
    void operator()(TIFF* handle) const { TIFFClose(handle); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

std::string unreadable_row(std::uint64_t row) {
    return "unreadable row " + std::to_string(row);
}

// The first row whose strip does not hold the bytes its rows need, or that lies past the end
// of the file; nothing when every strip can hold its rows. Run before the pixels are allocated,
// so a header that claims a large image over a few bytes of data costs nothing.
std::optional<std::uint64_t> first_row_without_data(TIFF* handle, const std::filesystem::path& path,
                                                    std::uint32_t height) {
    // Returning 0 means that row 0 is already unreadable, not success; the checks below are about
    // strips, so a tiled image is refused here, as is a file whose size cannot be read.
    if (TIFFIsTiled(handle)) return 0;
    std::error_code error;
    const std::uint64_t file_size = std::filesystem::file_size(path, error);
    if (error) return 0;
    const std::uint64_t row_bytes = TIFFScanlineSize64(handle);
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(handle, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // A file without this tag gets a huge default, meaning one strip for the whole image; clamping
    // to the height turns that into a single strip and keeps the divisor below non-zero.
    if (rows_per_strip == 0 || rows_per_strip > height) rows_per_strip = height;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(handle, TIFFTAG_COMPRESSION, &compression);
    // Division rounded up: 10 rows at 4 per strip give 9 / 4 + 1 = 3 strips. If the file lists
    // just 2, the first row without data is 2 * 4 = 8. The height must be at least 1, or height -
    // 1 would wrap; open_band_image rejects empty images before calling this.
    const std::uint32_t strips_needed = (height - 1) / rows_per_strip + 1;
    if (TIFFNumberOfStrips(handle) < strips_needed)
        return std::uint64_t{TIFFNumberOfStrips(handle)} * rows_per_strip;
    for (std::uint32_t strip = 0; strip < strips_needed; ++strip) {
        const std::uint64_t first_row = std::uint64_t{strip} * rows_per_strip;
        // The last strip may be short: with 10 rows and 4 per strip, strip 2 starts at row 8 and
        // needs 2 rows, not 4.
        const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, height - first_row);
        const std::uint64_t offset = TIFFGetStrileOffset(handle, strip);
        const std::uint64_t stored = TIFFGetStrileByteCount(handle, strip);
        // Raw rows need their full size; compressed ones at least one byte, all inside the file.
        const std::uint64_t needed =
            compression == COMPRESSION_NONE ? rows * row_bytes : std::max<std::uint64_t>(stored, 1);
        // The offset is compared with the file size before the subtraction, because these are
        // unsigned values and an offset past the end would wrap to a huge remainder. For
        // compressed strips, needed equals the stored size unless that is 0, so the first test
        // fails just the empty ones.
        if (stored < needed || offset > file_size || file_size - offset < needed) return first_row;
    }
    return std::nullopt;
}

// A header may claim any size; an absurd one is named as such rather than blamed on the pixel
// layout.
std::string oversized_image(std::uint32_t width, std::uint32_t height) {
    return "image size " + std::to_string(width) + " x " + std::to_string(height) +
           " is larger than any band image (at most " + std::to_string(kMaxBandPixels) + " pixels)";
}

// An empty error means the handle is open and the image passed the checks in open_band_image. With
// an error set, the handle may be null or still open; either way it is released with this struct.
struct OpenedBand {
    TiffHandle handle;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string error;
};

OpenedBand open_band_image(const std::filesystem::path& path) {
    OpenedBand opened;
    opened.handle.reset(TIFFOpen(path.c_str(), "r"));
    if (!opened.handle) {
        opened.error = kNotTiff;
        return opened;
    }
    TIFF* handle = opened.handle.get();
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    if (TIFFGetField(handle, TIFFTAG_IMAGEWIDTH, &opened.width) != 1) opened.width = 0;
    if (TIFFGetField(handle, TIFFTAG_IMAGELENGTH, &opened.height) != 1) opened.height = 0;
    if (TIFFGetField(handle, TIFFTAG_BITSPERSAMPLE, &bits) != 1) bits = 0;
    TIFFGetFieldDefaulted(handle, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Widened before multiplying: 65536 x 65536 would come out as 0 in 32 bits, whereas here it
    // keeps its true value and reaches the size limit below.
    const std::uint64_t pixel_count = std::uint64_t{opened.width} * opened.height;
    // The scanline size must be exactly two bytes per pixel, since read_rows lets libtiff write
    // each row straight into a slot of width 16-bit values; a longer scanline would run into the
    // next row or past the buffer.
    if (bits != 16 || samples != 1 || pixel_count == 0 ||
        TIFFScanlineSize64(handle) != std::uint64_t{opened.width} * 2) {
        opened.error = kNotBand;
        return opened;
    }
    if (pixel_count > kMaxBandPixels) {
        opened.error = oversized_image(opened.width, opened.height);
        return opened;
    }
    if (const auto row = first_row_without_data(handle, path, opened.height))
        opened.error = unreadable_row(*row);
    return opened;
}

// Expects the handle to be on the image directory and the scanline size already checked. Rows are
// read in ascending order, which compressed strips need for decoding without restarts. A failure
// empties the vector, so has_pixels stays false rather than exposing a partly filled image.
std::string read_rows(TIFF* handle, std::uint32_t width, std::uint32_t height,
                      std::vector<std::uint16_t>& pixels) {
    pixels.assign(std::size_t{width} * height, 0);
    for (std::uint32_t row = 0; row < height; ++row) {
        if (TIFFReadScanline(handle, pixels.data() + std::size_t{row} * width, row, 0) < 0) {
            pixels.clear();
            return unreadable_row(row);
        }
    }
    return {};
}

// A list of the wrong length counts as missing, so callers can index the result up to count - 1
// without checking again.
std::optional<std::vector<double>> number_list(std::string_view packet, std::string_view key,
                                               std::size_t count) {
    const auto value = xmp_value(packet, key);
    if (!value) return std::nullopt;
    auto numbers = parse_number_list(*value);
    if (numbers.size() != count) return std::nullopt;
    return numbers;
}

// The exponents come as (x, y) pairs, one pair per coefficient. Exponents "0,0,1,0" with
// coefficients "1,0.5" become the terms 1 and 0.5 * (x / width), giving V = 1.25 at mid-width. If
// the lengths disagree, no term is stored and vignetting() returns 1.
void read_vignetting(std::string_view packet, SequoiaBand& band) {
    const auto exponents_text = xmp_value(packet, "Camera:VignettingPolynomial2DName");
    const auto coefficients_text = xmp_value(packet, "Camera:VignettingPolynomial2D");
    const auto exponents = exponents_text ? parse_number_list(*exponents_text) : std::vector<double>{};
    const auto coefficients =
        coefficients_text ? parse_number_list(*coefficients_text) : std::vector<double>{};
    if (coefficients.empty() || exponents.size() != 2 * coefficients.size()) return;
    for (std::size_t k = 0; k < coefficients.size(); ++k) {
        band.vignetting_terms.push_back({exponents[2 * k], exponents[2 * k + 1], coefficients[k]});
    }
}

// Pixels per millimetre of the focal plane; 0 when unknown.
double read_exif(TIFF* handle, SequoiaBand& band) {
    toff_t exif_offset = 0;
    // This makes the EXIF directory the handle's current one, which the tag reads below depend on.
    // Image tags and scanlines belong to the directory left behind, so they must have been read
    // before this call.
    if (TIFFGetField(handle, TIFFTAG_EXIFIFD, &exif_offset) != 1 ||
        !TIFFReadEXIFDirectory(handle, exif_offset)) {
        return 0.0;
    }
    band.exposure_s = read_tiff_real(handle, EXIFTAG_EXPOSURETIME).value_or(0.0);
    band.f_number = read_tiff_real(handle, EXIFTAG_FNUMBER).value_or(0.0);
    char* date_time = nullptr;
    if (TIFFGetField(handle, EXIFTAG_DATETIMEORIGINAL, &date_time) == 1 && date_time != nullptr) {
        char* sub_seconds = nullptr;
        if (TIFFGetField(handle, EXIFTAG_SUBSECTIMEORIGINAL, &sub_seconds) != 1) sub_seconds = nullptr;
        // Both strings belong to libtiff, so they are parsed at once instead of being kept.
        // Missing sub-seconds count as zero.
        band.capture_time_us = parse_exif_time_us(date_time, sub_seconds != nullptr ? sub_seconds : "");
    }
    band.iso_speed = read_iso_speed(handle);
    const auto resolution = read_tiff_real(handle, EXIFTAG_FOCALPLANEXRESOLUTION);
    // EXIF unit codes: 2 is inch, 3 is centimetre, 4 is millimetre, with inch as the standard's
    // default when the tag is absent. A resolution of 5080 per inch gives 5080 / 25.4 = 200 pixels
    // per millimetre. Exposure, f-number, time and ISO are already stored by now, so an unusable
    // resolution costs the band its lens alone.
    std::uint16_t unit = 2;
    if (TIFFGetField(handle, EXIFTAG_FOCALPLANERESOLUTIONUNIT, &unit) != 1) unit = 2;
    if (!resolution || !(*resolution > 0.0)) return 0.0;
    switch (unit) {
    case 4:
        return *resolution;
    case 3:
        return *resolution / 10.0;
    case 2:
        return *resolution / 25.4;
    default:
        return 0.0;
    }
}

// All or nothing: when any input is missing, the lens keeps its zero width and height and valid()
// reports false. The principal point is converted from millimetres, so 2.4 mm at 200 pixels per
// millimetre gives 480 pixels.
void read_lens(std::string_view packet, double pixels_per_mm, SequoiaBand& band) {
    const auto affine = number_list(packet, "Camera:FisheyeAffineMatrix", 4);
    const auto polynomial = number_list(packet, "Camera:FisheyePolynomial", 4);
    const auto principal = number_list(packet, "Camera:PrincipalPoint", 2);
    if (!affine || !polynomial || !principal || !(pixels_per_mm > 0.0)) return;
    std::copy(affine->begin(), affine->end(), band.lens.affine.begin());
    std::copy(polynomial->begin(), polynomial->end(), band.lens.polynomial.begin());
    band.lens.cx = pixels_per_mm * (*principal)[0];
    band.lens.cy = pixels_per_mm * (*principal)[1];
    band.lens.width = static_cast<std::int32_t>(band.width);
    band.lens.height = static_cast<std::int32_t>(band.height);
}

// Reads the packet's keys into the band; empty, or the refusal when the band lacks its identity.
std::string read_xmp_keys(std::string_view packet, SequoiaBand& band) {
    band.band_name = xmp_value(packet, "Camera:BandName").value_or("");
    band.central_wavelength = xmp_number(packet, "Camera:CentralWavelength").value_or(0.0);
    band.wavelength_fwhm = xmp_number(packet, "Camera:WavelengthFWHM").value_or(0.0);
    band.capture_id = xmp_value(packet, "Camera:CaptureUUID").value_or("");
    band.black_current = xmp_number(packet, "Camera:BlackCurrent").value_or(0.0);
    band.band_gain = xmp_number(packet, "Camera:BandGain").value_or(1.0);
    // Kept optional, unlike its neighbours, so a missing reading stays distinct from a reading of
    // 0.
    band.irradiance = xmp_number(packet, "Camera:Irradiance");
    band.sensor_temperature = xmp_number(packet, "Camera:SensorTemperature").value_or(0.0);
    if (band.band_name.empty() || band.capture_id.empty()) return kNoIdentity;
    if (const auto model = number_list(packet, "Camera:SensorModel", 3)) {
        band.sensor_model = std::array<double, 3>{(*model)[0], (*model)[1], (*model)[2]};
    }
    read_vignetting(packet, band);
    if (const auto rig = number_list(packet, "Camera:RigRelatives", 3)) {
        band.rig_relatives_deg = {(*rig)[0], (*rig)[1], (*rig)[2]};
    }
    return {};
}

// -1 when the field holds no digit.
int exif_field(std::string_view text, std::size_t start, std::size_t length) {
    std::size_t i = start;
    const std::size_t end = start + length;
    const bool negative = i < end && text[i] == '-';
    if (negative) ++i;
    int value = 0;
    bool any_digit = false;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        any_digit = true;
    }
    if (!any_digit) return -1;
    return negative ? -value : value;
}

// The month must be 1 to 12, as it indexes the table. Century years are leap only when divisible
// by 400: 2000 has a 29 February, 1900 does not.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::string> xmp_value(std::string_view packet, std::string_view key) {
    // Including the =" in the search keeps a key from matching a longer one that starts the same
    // way: "Camera:VignettingPolynomial2D" does not hit "Camera:VignettingPolynomial2DName". The
    // closing > does the same for the element form below.
    const std::string attribute = std::string(key) + "=\"";
    if (const auto at = packet.find(attribute); at != std::string_view::npos) {
        const std::size_t start = at + attribute.size();
        if (start >= packet.size()) return std::nullopt;
        const auto end = packet.find('"', start);
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(platform::trim_whitespace(packet.substr(start, end - start)));
    }
    const std::string open = "<" + std::string(key) + ">";
    const std::string close = "</" + std::string(key) + ">";
    const auto open_at = packet.find(open);
    if (open_at == std::string_view::npos) return std::nullopt;
    const auto close_at = packet.find(close, open_at + open.size());
    if (close_at == std::string_view::npos) return std::nullopt;
    const std::string_view content = packet.substr(open_at + open.size(), close_at - open_at - open.size());

    std::string joined;
    bool any_item = false;
    // 7 is the length of "<rdf:li". pos is 0 or the position of a closing tag inside content, so
    // the unsigned subtraction cannot wrap. An unterminated item ends the loop, and the items
    // joined so far are still returned.
    for (std::size_t pos = 0; content.size() - pos >= 7;) {
        const auto item_at = content.find("<rdf:li", pos);
        if (item_at == std::string_view::npos) break;
        const auto text_at = content.find('>', item_at);
        if (text_at == std::string_view::npos) break;
        const auto item_end = content.find("</rdf:li>", text_at);
        if (item_end == std::string_view::npos) break;
        if (any_item) joined += ',';
        joined += platform::trim_whitespace(content.substr(text_at + 1, item_end - text_at - 1));
        any_item = true;
        pos = item_end;
    }
    return any_item ? joined : std::string(platform::trim_whitespace(content));
}

// One bad element voids the whole list, since dropping it would shift later values into the wrong
// places. "1,2," gives {1, 2}, while "1,,2" and "," give an empty list. from_chars ignores the
// locale, so the decimal separator is always a point.
std::vector<double> parse_number_list(std::string_view text) {
    std::vector<double> numbers;
    if (text.empty()) return numbers;
    if (text.back() == ',') text.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const auto comma = text.find(',', start);
        const std::string_view piece = platform::trim_whitespace(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        double value = 0.0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The end check rejects trailing text such as "1.5mm", which from_chars alone would accept
        // as 1.5.
        if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size()) return {};
        numbers.push_back(value);
        if (comma == std::string_view::npos) return numbers;
        start = comma + 1;
    }
}

std::optional<double> xmp_number(std::string_view packet, std::string_view key) {
    const auto value = xmp_value(packet, key);
    if (!value) return std::nullopt;
    const auto numbers = parse_number_list(*value);
    if (numbers.size() != 1) return std::nullopt;
    return numbers.front();
}

std::optional<std::int64_t> parse_exif_time_us(std::string_view date_time, std::string_view sub_seconds) {
    if (date_time.size() < 19) return std::nullopt;
    const int year = exif_field(date_time, 0, 4);
    const int month = exif_field(date_time, 5, 2);
    const int day = exif_field(date_time, 8, 2);
    const int hour = exif_field(date_time, 11, 2);
    const int minute = exif_field(date_time, 14, 2);
    const int second = exif_field(date_time, 17, 2);
    // The month is tested before days_in_month is called, and the short-circuit keeps an
    // out-of-range month away from its table.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour < 0 ||
        minute < 0 || second < 0) {
        return std::nullopt;
    }
    std::int64_t micros = 0;
    // Sub-seconds are the digits after a decimal point, so their weight depends on position: "5"
    // is 500000 microseconds and "05" is 50000. The weight reaches 0 after six digits, so finer
    // ones are dropped: "1234567" gives 123456.
    std::int64_t weight = 100000;
    for (const char c : platform::trim_whitespace(sub_seconds)) {
        if (c < '0' || c > '9' || weight == 0) break;
        micros += (c - '0') * weight;
        weight /= 10;
    }
    using namespace std::chrono;
    const std::int64_t days =
        sys_days{year_month_day{std::chrono::year{year}, std::chrono::month(unsigned(month)),
                                std::chrono::day(unsigned(day))}}
            .time_since_epoch()
            .count();
    // days is 64-bit, which carries the whole sum in 64 bits. 1970:01:02 00:00:01 gives (1 * 1440
    // * 60 + 1) * 1000000 = 86401000000.
    return ((days * 1440 + hour * 60 + minute) * 60 + second) * 1000000 + micros;
}

std::optional<double> read_tiff_real(TIFF* handle, std::uint32_t tag) {
    const TIFFField* field = TIFFFieldWithTag(handle, tag);
    if (field == nullptr) return std::nullopt;
    // TIFFGetField is variadic and writes through whatever pointer it gets, so the variable must
    // have the size libtiff uses for this tag: a double* for a 4-byte field would be half filled,
    // and a float* for an 8-byte one overrun.
    if (TIFFFieldSetGetSize(field) == 4) {
        float value = 0.0f;
        if (TIFFGetField(handle, tag, &value) != 1) return std::nullopt;
        return value;
    }
    double value = 0.0;
    if (TIFFGetField(handle, tag, &value) != 1) return std::nullopt;
    return value;
}

double read_iso_speed(TIFF* handle) {
    constexpr std::uint16_t kRatingsCeiling = 65535;
    std::uint16_t ratings = 0;
    std::uint16_t count = 0;
    std::uint16_t* values = nullptr;
    if (TIFFGetField(handle, EXIFTAG_ISOSPEEDRATINGS, &count, &values) == 1 && count > 0 && values != nullptr)
        ratings = values[0];
    std::uint32_t speed = 0;
    if (TIFFGetField(handle, EXIFTAG_ISOSPEED, &speed) != 1) speed = 0;
    // Ratings of 400 win even when a speed is present. Ratings of 65535 with a speed of 100000
    // give 100000, and with no speed they give 65535 itself.
    if (ratings != 0 && (ratings != kRatingsCeiling || speed == 0)) return ratings;
    return speed;
}

SequoiaBandResult read_sequoia_band(const std::filesystem::path& path, BandContent content) {
    SequoiaBandResult result;
    OpenedBand opened = open_band_image(path);
    if (!opened.error.empty()) {
        result.error = opened.error;
        return result;
    }
    TIFF* handle = opened.handle.get();
    SequoiaBand band;
    band.width = opened.width;
    band.height = opened.height;
    if (content == BandContent::metadata_and_pixels) {
        // Done before read_exif, which moves the handle off the image directory.
        result.error = read_rows(handle, band.width, band.height, band.pixels);
        if (!result.error.empty()) return result;
    }
    std::uint32_t packet_size = 0;
    void* packet_data = nullptr;
    if (TIFFGetField(handle, TIFFTAG_XMLPACKET, &packet_size, &packet_data) != 1 || packet_data == nullptr) {
        result.error = kNoXmp;
        return result;
    }
    // Copied because the packet's memory belongs to libtiff and is released when read_exif
    // switches directory, yet read_lens still needs the text afterwards. The explicit size
    // matters, as the packet need not end in a null byte.
    const std::string packet(static_cast<const char*>(packet_data), packet_size);
    result.error = read_xmp_keys(packet, band);
    if (!result.error.empty()) return result;
    const double pixels_per_mm = read_exif(handle, band);
    read_lens(packet, pixels_per_mm, band);
    band.path = path;
    // Set last, after the steps that can refuse the file, so a result carries either a band or an
    // error.
    result.band = std::move(band);
    return result;
}

std::string load_band_pixels(SequoiaBand& band) {
    if (band.has_pixels()) return {};
    OpenedBand opened = open_band_image(band.path);
    if (!opened.error.empty()) return opened.error;
    // The lens, vignetting and pixel indexing rely on the size recorded at the first read, so a
    // file that now has other dimensions is refused instead of being mixed with the old
    // calibration.
    if (opened.width != band.width || opened.height != band.height)
        return "the image size changed since it was read";
    return read_rows(opened.handle.get(), band.width, band.height, band.pixels);
}

// unproject divides by the affine determinant and by p1, so both must be non-zero. A
// default-constructed lens fails on its zero size.
bool SequoiaLens::valid() const {
    const auto [c, d, e, f] = affine;
    return width > 0 && height > 0 && std::abs(f * c - e * d) > 1e-9 && polynomial[1] != 0.0;
}

std::optional<Eigen::Vector2d> SequoiaLens::project(const Eigen::Vector3d& point) const {
    if (!valid() || !(point.z() > 0.0)) return std::nullopt;
    const auto [c, d, e, f] = affine;
    const auto [p0, p1, p2, p3] = polynomial;
    const double r = std::hypot(point.x(), point.y());
    Eigen::Vector2d pixel(cx, cy);
    // A point on the optical axis has no direction in the image plane; it maps to the principal
    // point and skips the division by r. As an example, (1, 0, 1) lies at 45 degrees, so t = 0.5;
    // with p = {0, 1, 0, 0} rho is 0.5, and with C = F = 1000 and D = E = 0 the pixel is (cx +
    // 500, cy).
    if (r > 0.0) {
        const double t = std::atan2(r, point.z()) / kHalfPi;
        const double rho = ((p3 * t + p2) * t + p1) * t + p0;
        const double xd = rho * point.x() / r;
        const double yd = rho * point.y() / r;
        pixel = {cx + c * xd + d * yd, cy + e * xd + f * yd};
    }
    // Written as a negated "inside" test so that NaN coordinates, which fail every comparison, are
    // rejected too.
    if (!(pixel.x() >= 0.0 && pixel.x() < width && pixel.y() >= 0.0 && pixel.y() < height))
        return std::nullopt;
    return pixel;
}

std::optional<Eigen::Vector3d> SequoiaLens::unproject(const Eigen::Vector2d& pixel) const {
    if (!valid()) return std::nullopt;
    const auto [c, d, e, f] = affine;
    const auto [p0, p1, p2, p3] = polynomial;
    const double det = c * f - d * e;
    const double du = pixel.x() - cx;
    const double dv = pixel.y() - cy;
    // Undoes the affine matrix with its 2 x 2 inverse, giving back the distorted-plane point that
    // project computed.
    const double xd = (f * du - d * dv) / det;
    const double yd = (c * dv - e * du) / det;
    const double rho = std::sqrt(xd * xd + yd * yd);
    if (rho == 0.0) return Eigen::Vector3d(0.0, 0.0, 1.0);
    // Newton's method on p(t) = rho, started from the solution of the linear part. With p = {0, 1,
    // 0.1, 0} and rho = 0.525 it starts at t = 0.525; the first step subtracts 0.0275625 / 1.105,
    // about 0.0249, landing near the root 0.5. A nearly flat polynomial has no usable step, so the
    // pixel gets no ray.
    double t = (rho - p0) / p1;
    for (int step = 0; step < 20; ++step) {
        const double derivative = p1 + 2.0 * p2 * t + 3.0 * p3 * t * t;
        if (std::abs(derivative) < 1e-12) return std::nullopt;
        const double delta = (((p3 * t + p2) * t + p1) * t + p0 - rho) / derivative;
        t -= delta;
        if (std::abs(delta) < 1e-14) break;
    }
    if (!(t >= 0.0 && t < 1.0)) return std::nullopt;
    const double theta = t * kHalfPi;
    // (xd, yd) / rho is a unit direction, so the sine and cosine make the ray unit length without
    // normalising.
    return Eigen::Vector3d(std::sin(theta) * xd / rho, std::sin(theta) * yd / rho, std::cos(theta));
}

Eigen::Matrix3d SequoiaBand::rig_rotation() const {
    // The factor is pi / 180. The vector's length is the angle and its direction the axis:
    // relatives of (0, 0, 90) turn by 90 degrees about -z, taking +x to -y.
    const Eigen::Vector3d vector =
        -Eigen::Vector3d(rig_relatives_deg[0], rig_relatives_deg[1], rig_relatives_deg[2]) *
        0.017453292519943295;
    const double angle = vector.norm();
    // Without a meaningful angle the axis would be a division by zero.
    if (angle < 1e-15) return Eigen::Matrix3d::Identity();
    return Eigen::AngleAxisd(angle, vector / angle).toRotationMatrix();
}

double SequoiaBand::vignetting(double x, double y) const {
    if (vignetting_terms.empty() || width == 0 || height == 0) return 1.0;
    double sum = 0.0;
    for (const auto& term : vignetting_terms) {
        // std::pow(0, 0) is 1, so a constant term with both powers 0 still contributes fully in
        // column 0 and row 0.
        sum += term.coefficient * std::pow(x / width, term.x_power) * std::pow(y / height, term.y_power);
    }
    return sum;
}

std::optional<double> SequoiaBand::radiance(std::int32_t column, std::int32_t row) const {
    // Exposure, ISO and f-number are 0 when the EXIF data lacked them, so these tests also catch
    // missing metadata.
    if (!sensor_model || !(exposure_s > 0.0) || !(iso_speed > 0.0) || !(f_number > 0.0) || !has_pixels()) {
        return std::nullopt;
    }
    if (column < 0 || row < 0 || std::uint32_t(column) >= width || std::uint32_t(row) >= height)
        return std::nullopt;
    const auto [a, b, c] = *sensor_model;
    const double denominator = a * exposure_s * iso_speed + c;
    const double v = vignetting(column, row);
    if (!(denominator > 0.0) || !(v > 0.0)) return std::nullopt;
    const double raw = pixels[std::size_t(row) * width + std::size_t(column)];
    // With A = 2, exposure 0.01, ISO 100 and C = 0 the denominator is 2. A raw value of 5000 over
    // a black level of 1000 at f/2 gives 4000 * 4 / 2 = 8000, and V = 0.8 raises it to 10000.
    return (raw - b) * f_number * f_number / denominator / v;
}

}  // namespace zavrin::camera
