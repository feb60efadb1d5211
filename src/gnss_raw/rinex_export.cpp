/*
 * Checks the paths, fills RTKLIB's option block from the header data and lets convrnx write an
 * observation and a navigation file from the u-blox log. A positive status from convrnx is not
 * enough: the written observation file is read back and its epochs counted, and a count of zero
 * still ends in an error. Failures come back as text in the result, with ok left false.
 */
#include "gnss_raw/rinex_export.hpp"

#include "gnss_raw/rtklib_support.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

namespace zavrin::gnss {
namespace {

constexpr int kUbxFormat = STRFMT_UBX;
constexpr double kDegreesToRadians = 0.017453292519943295;

template <std::size_t N>
void copy_truncated(char (&field)[N], const std::string& text) {
    // N - 1 leaves room for the terminator: a 64-byte field keeps at most 63 bytes, and longer
    // text is cut without notice.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

void fill_options(rnxopt_t& options, const RinexHeaderInfo& header) {
    // Fields not set below stay zero, apppos included when the header has no approximate position.
    std::memset(&options, 0, sizeof options);
    options.tint = 0.0;
    options.ttol = 0.005;
    options.tunit = 0.0;
    // RTKLIB holds the version as an integer times 100, so 304 asks for RINEX 3.04.
    options.rnxver = 304;
    options.navsys = 0x7F;
    options.obstype = 15;
    options.freqtype = 0x3F;
    // Every code of every system; the row is as long as the library's field allows.
    for (auto& row : options.mask) {
        std::fill(std::begin(row), std::end(row) - 1, '1');
        row[sizeof row - 1] = '\0';
    }
    copy_truncated(options.prog, "ZAVRIN (RTKLIB)");
    copy_truncated(options.marker, header.marker_name);
    // In RTKLIB's receiver and antenna fields, index 1 is the type; index 0, the number, stays
    // empty.
    copy_truncated(options.rec[1], header.receiver_type);
    copy_truncated(options.ant[1], header.antenna_type);
    options.antdel[0] = header.antenna_height_m;
    if (header.approx_position) {
        const double geodetic[3] = {header.approx_position->latitude_deg * kDegreesToRadians,
                                    header.approx_position->longitude_deg * kDegreesToRadians,
                                    header.approx_position->height_m};
        pos2ecef(geodetic, options.apppos);
    }
    options.outiono = 1;
    options.outtime = 1;
}

RinexExportResult failure(std::string text) {
    RinexExportResult result;
    result.error = std::move(text);
    return result;
}

// Paths reach the library as narrow strings; on this platform they are the file system's bytes,
// and a byte the library would cut the name at cannot pass.
std::optional<std::string> narrow_path(const std::filesystem::path& path) {
    std::string narrow = path.string();
    if (narrow.find('\0') != std::string::npos || narrow.size() >= MAXSTRPATH) {
        return std::nullopt;
    }
    return narrow;
}

}  // namespace

std::uint64_t count_rinex_epochs(const std::filesystem::path& observation_path) {
    std::ifstream in(observation_path, std::ios::binary);
    std::uint64_t epochs = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '>') {
            ++epochs;
        }
    }
    return epochs;
}

RinexExportResult export_gnss_rinex(const std::filesystem::path& ubx_path,
                                    const std::filesystem::path& observation_path,
                                    const std::filesystem::path& navigation_path,
                                    const RinexHeaderInfo& header) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(ubx_path, error)) {
        return failure("No such .ubx file: " + ubx_path.string());
    }
    const auto ubx = narrow_path(ubx_path);
    const auto observation = narrow_path(observation_path);
    const auto navigation = narrow_path(navigation_path);
    if (!ubx || !observation || !navigation) {
        return failure("RINEX export needs paths representable in the system code page");
    }

    rnxopt_t options;
    fill_options(options, header);
    std::array<std::string, 9> names{*observation, *navigation};
    // convrnx takes writable char pointers, one for each of nine output slots. They point into
    // names, which must outlive the call and must not be changed before it returns.
    std::array<char*, 9> outputs{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        outputs[i] = names[i].data();
    }
    const int converted = convrnx(kUbxFormat, &options, ubx->c_str(), outputs.data());
    if (converted <= 0) {
        return failure("RTKLIB could not convert " + *ubx + " (no decodable RXM-RAWX observations)");
    }

    RinexExportResult result;
    result.epochs = count_rinex_epochs(observation_path);
    // A conversion can report success without a single epoch, so the count decides. The same zero
    // comes back when the observation file cannot be opened. Files already written are left in
    // place.
    if (result.epochs == 0) {
        result.error = "The log holds no satellite observations (receiver without sky view?)";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace zavrin::gnss
