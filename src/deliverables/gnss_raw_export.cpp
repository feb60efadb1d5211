#include "deliverables/gnss_raw_export.hpp"

#include "replay/raw_gnss_stream.hpp"

#include <fstream>
#include <system_error>

namespace zavrin::desktop {

namespace {

constexpr const char* kNoRawFrames =
    "GNSS raw export refused: this session recorded no RXM-RAWX/SFRBX frames (sessions captured before "
    "raw recording existed carry decoded fixes only)";

std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

bool write_whole(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

}  // namespace

std::filesystem::path with_extension(const std::filesystem::path& path, const std::string& extension) {
    std::filesystem::path out = path;
    if (path.has_extension()) return out.replace_extension(extension);
    out += extension;
    return out;
}

RinexPaths rinex_paths(const std::filesystem::path& observations) {
    return {with_extension(observations, ".ubx"), observations, with_extension(observations, ".nav")};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty()) return false;
    return canonical_or_self(a) == canonical_or_self(b);
}

ExportOutcome export_gnss_raw(std::span<const domain::RawPacket> packets, const std::filesystem::path& path,
                              const std::filesystem::path& session_file) {
    const std::vector<std::uint8_t> stream = collect_raw_gnss_bytes(packets);
    if (stream.empty()) return {{}, kNoRawFrames};
    if (same_file(path, session_file))
        return {{}, "GNSS raw export refused: " + path.string() + " is the session file"};
    if (!write_whole(path, stream)) return {{}, "GNSS raw export failed: could not write " + path.string()};
    return {path, {}};
}

ExportOutcome export_gnss_rinex(std::span<const domain::RawPacket> packets,
                                const std::filesystem::path& observations,
                                const std::filesystem::path& session_file) {
    const RinexPaths paths = rinex_paths(observations);
    // An observation or navigation file on top of the log or the session would destroy the
    // very input of the conversion.
    for (const auto& output : {paths.observations, paths.navigation}) {
        if (same_file(output, paths.log) || same_file(output, session_file))
            return {{}, "RINEX export refused: " + output.string() + " would overwrite the session or its raw log"};
    }
    ExportOutcome raw = export_gnss_raw(packets, paths.log, session_file);
    if (!raw.error.empty()) return raw;
    return {{}, "RINEX export failed: the RINEX conversion is not available in this build"};
}

}  // namespace zavrin::desktop
