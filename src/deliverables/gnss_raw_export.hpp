#pragma once

#include "domain/gnss_fix.hpp"
#include "domain/raw_packet.hpp"
#include "gnss_raw/rinex_export.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zavrin::desktop {

// The result of one export: the path written, or the operator sentence saying why not.
struct ExportOutcome {
    std::filesystem::path written;
    std::string error;  // empty on success
};

// The receiver log, observation and navigation files of a RINEX export to `observations`.
struct RinexPaths {
    std::filesystem::path log;
    std::filesystem::path observations;
    std::filesystem::path navigation;
};

// `path` with its extension replaced by `extension` (".ubx"), or with it appended when the
// file name has none.
std::filesystem::path with_extension(const std::filesystem::path& path, const std::string& extension);
RinexPaths rinex_paths(const std::filesystem::path& observations);

// Whether two paths name the same file, also through "..", links or a file not yet made.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The receiver's raw byte stream of a session (its 0xF2 packets) written to `path`, refused
// when there is none or when `path` is the session file itself.
ExportOutcome export_gnss_raw(std::span<const domain::RawPacket> packets, const std::filesystem::path& path,
                              const std::filesystem::path& session_file);

// The RINEX header of a session: marker name from the session file's name, the antenna from
// the occupation frozen beside the session ("<session>.gnss.txt") when there is one, else from
// the arguments, and the approximate position from the session's mean OK fix.
gnss::RinexHeaderInfo rinex_header(const std::filesystem::path& session_file, double antenna_height_m,
                                   const std::string& antenna_type,
                                   const std::optional<gnss::GnssFix>& mean_fix);

// Writes the raw log beside `observations` (calling `log_written` once it is there), then
// converts it into the observation and navigation files. The log stays after a failed conversion.
ExportOutcome export_gnss_rinex(std::span<const domain::RawPacket> packets,
                                const std::filesystem::path& observations,
                                const std::filesystem::path& session_file,
                                const gnss::RinexHeaderInfo& header,
                                const std::function<void(const ExportOutcome&)>& log_written = {});

}  // namespace zavrin::desktop
