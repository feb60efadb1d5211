/*
 * Writes the receiver bytes recorded in a session to a log file and converts that log into RINEX
 * observation and navigation files. The RINEX export derives its log and navigation paths from the
 * observation path, refuses paths that collide with its inputs, writes the log through the raw
 * export and then gives the converter the log's path, so the conversion reads from disk and not
 * from the packets. Refusals and failures come back as a sentence in ExportOutcome beside an empty
 * path.
 */
#include "deliverables/gnss_raw_export.hpp"

#include "gnss/gnss_occupation.hpp"
#include "replay/raw_gnss_stream.hpp"

#include <fstream>
#include <system_error>

namespace zavrin::desktop {

namespace {

// The content part of a RINEX header line is 60 columns wide, so a longer marker name would run
// into the label.
constexpr std::size_t kMarkerNameLength = 60;
constexpr const char* kReceiverType = "U-BLOX ZED-F9P";

constexpr const char* kNoRawFrames =
    "GNSS raw export refused: this session recorded no RXM-RAWX/SFRBX frames (sessions captured before "
    "raw recording existed carry decoded fixes only)";

// weakly_canonical resolves links in the part of the path that exists and normalises the rest. If
// it fails, the fallback is purely textual: "out/../run.bin" becomes "run.bin", but links stay
// unresolved.
std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

bool write_whole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered tail, so a disk that fills up at the very end still shows in
    // fail().
    out.close();
    return !out.fail();
}

// The file name up to its last dot, as the session's name is shown elsewhere.
std::string marker_name(const std::filesystem::path& session_file) {
    // "run.2.bin" gives "run.2". Without a dot rfind returns npos and the whole name is kept.
    const std::string name = session_file.filename().string();
    return name.substr(0, name.rfind('.')).substr(0, kMarkerNameLength);
}

}  // namespace

std::filesystem::path with_extension(const std::filesystem::path& path, const std::string& extension) {
    std::filesystem::path out = path;
    if (path.has_extension()) return out.replace_extension(extension);
    out += extension;
    return out;
}

// "site.obs" gives site.ubx, site.obs and site.nav. An observation path ending in ".ubx" equals
// the log's path, which export_gnss_rinex refuses.
RinexPaths rinex_paths(const std::filesystem::path& observations) {
    return {with_extension(observations, ".ubx"), observations, with_extension(observations, ".nav")};
}

// An empty path matches nothing, so a session without a file blocks no export.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty()) return false;
    return canonical_or_self(a) == canonical_or_self(b);
}

ExportOutcome export_gnss_raw(std::span<const domain::RawPacket> packets, const std::filesystem::path& path,
                              const std::filesystem::path& session_file) {
    const std::vector<std::uint8_t> stream = collect_raw_gnss_bytes(packets);
    if (stream.empty()) return {{}, kNoRawFrames};
    // This test has to come before write_whole, which truncates its target on opening.
    if (same_file(path, session_file))
        return {{}, "GNSS raw export refused: " + path.string() + " is the session file"};
    if (!write_whole(path, stream)) return {{}, "GNSS raw export failed: could not write " + path.string()};
    return {path, {}};
}

gnss::RinexHeaderInfo rinex_header(const std::filesystem::path& session_file, double antenna_height_m,
                                   const std::string& antenna_type,
                                   const std::optional<gnss::GnssFix>& mean_fix) {
    gnss::RinexHeaderInfo header;
    header.marker_name = marker_name(session_file);
    header.receiver_type = kReceiverType;
    header.antenna_height_m = antenna_height_m;
    header.antenna_type = antenna_type;
    std::filesystem::path occupation_file = session_file;
    occupation_file += ".gnss.txt";
    // An occupation replaces height and type together, so the header does not mix the antenna of
    // one source with that of the other.
    if (const auto occupation = gnss::read_gnss_occupation(occupation_file)) {
        header.antenna_height_m = occupation->antenna_height_m;
        header.antenna_type = occupation->antenna_type;
    }
    if (mean_fix)
        header.approx_position =
            gnss::RinexGeodeticPoint{mean_fix->latitude_deg, mean_fix->longitude_deg, mean_fix->height_m};
    return header;
}

ExportOutcome export_gnss_rinex(std::span<const domain::RawPacket> packets,
                                const std::filesystem::path& observations,
                                const std::filesystem::path& session_file,
                                const gnss::RinexHeaderInfo& header,
                                const std::function<void(const ExportOutcome&)>& log_written) {
    const RinexPaths paths = rinex_paths(observations);
    // An observation or navigation file on top of the log or the session would destroy the
    // very input of the conversion.
    for (const auto& output : {paths.observations, paths.navigation}) {
        if (same_file(output, paths.log) || same_file(output, session_file))
            return {
                {},
                "RINEX export refused: " + output.string() + " would overwrite the session or its raw log"};
    }
    ExportOutcome raw = export_gnss_raw(packets, paths.log, session_file);
    // The callback also receives a refused or failed raw outcome, so it has to look at the error
    // field. It is not called when a path collision ended the export above.
    if (log_written) log_written(raw);
    if (!raw.error.empty()) return raw;
    const auto converted = gnss::export_gnss_rinex(paths.log, paths.observations, paths.navigation, header);
    if (!converted.ok) return {{}, "RINEX export failed: " + converted.error};
    return {paths.observations, {}};
}

}  // namespace zavrin::desktop
