/*
 * Keeps a cloud's annotation as a small text file with one unit line, one crs line and one line
 * per marker. Writing cleans the two free texts so that neither can break its line, and
 * percent-encodes marker names and notes so that each stays a single word between spaces. Reading
 * reverses this, cleans the texts again and skips lines it cannot parse. Exceptions end inside
 * read_annotation and write_annotation, which return an empty annotation or false instead.
 */
#include "cloud_edit/cloud_annotation.hpp"

#include "platform/atomic_file.hpp"
#include "viewer_cache/lod_cache_files.hpp"

#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>

namespace zavrin::desktop {

std::filesystem::path annotation_path(const std::filesystem::path& cache_root,
                                      const std::filesystem::path& cloud_file) {
    return viewer_cache_dir_for(cache_root, cloud_file) / "annotation.txt";
}

std::string clean_annotation_text(std::string_view text, std::size_t max_bytes) {
    std::string kept;
    for (char c : text) {
        // Where char is signed, bytes of UTF-8 text above 127 would be negative and be dropped as
        // control bytes without this cast.
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) continue;
        // The limit counts kept bytes only and applies before trimming, so leading spaces use it
        // up: two spaces and "abcd" with a limit of 4 give "ab".
        if (kept.size() == max_bytes) break;
        kept.push_back(c);
    }
    const std::size_t first = kept.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const std::size_t last = kept.find_last_not_of(' ');
    return kept.substr(first, last - first + 1);
}

std::string clean_coordinate_system_text(std::string_view text) {
    return clean_annotation_text(text, std::string_view::npos);
}

std::string percent_encode(std::string_view bytes) {
    // An empty name or note would vanish between the separating spaces, and the reader would then
    // find too few fields, so it gets a token of its own.
    if (bytes.empty()) return "%00";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                           b == '-' || b == '.' || b == '_' || b == '~';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // High four bits first: byte 0xC3 becomes "%C3", and a space becomes "%20".
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Numbers in the C locale with 17 significant digits, as %.17g writes them.
std::string number_text(double value) {
    // The longest result, with sign, point and a three-digit exponent, takes 24 characters.
    // Seventeen digits are enough to read back the same double.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

}  // namespace

std::string percent_decode(std::string_view token) {
    if (token == "%00") return {};
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // An escape needs two more characters; a cut or malformed one is copied as it stands, so
        // "50%" stays "50%", while "%41" gives 4 * 16 + 1 = 65, an "A".
        if (token[i] == '%' && i + 2 < token.size()) {
            const int hi = hex_value(token[i + 1]);
            const int lo = hex_value(token[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(token[i]);
    }
    return out;
}

// A repeated unit or crs line replaces the earlier one, while marker lines add up in file order.
CloudAnnotation read_annotation(const std::filesystem::path& file) {
    CloudAnnotation annotation;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in.is_open()) return annotation;
        std::string line;
        while (std::getline(in, line)) {
            // The stream is binary, so a file with Windows line ends still carries the carriage
            // return here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() >= 5 && line.compare(0, 5, "unit=") == 0) {
                annotation.unit = clean_annotation_text(std::string_view(line).substr(5));
            } else if (line.size() >= 4 && line.compare(0, 4, "crs=") == 0) {
                annotation.coordinate_system = clean_coordinate_system_text(std::string_view(line).substr(4));
            } else if (line.size() >= 7 && line.compare(0, 7, "marker=") == 0) {
                std::istringstream fields(line.substr(7));
                // The classic locale makes the point the decimal sign whatever locale the program
                // has set.
                fields.imbue(std::locale::classic());
                CloudMarker marker;
                std::string name, note;
                // A marker is taken only when all five fields parse; otherwise that line alone is
                // lost.
                if (fields >> marker.x >> marker.y >> marker.z >> name >> note) {
                    marker.name = percent_decode(name);
                    marker.note = percent_decode(note);
                    annotation.markers.push_back(std::move(marker));
                }
            }
        }
        return annotation;
    } catch (...) {
        return CloudAnnotation{};
    }
}

bool write_annotation(const std::filesystem::path& file, const CloudAnnotation& annotation) {
    try {
        std::error_code error;
        // A bare file name has no parent, so there is no directory to create.
        if (file.has_parent_path()) {
            std::filesystem::create_directories(file.parent_path(), error);
            if (error) return false;
        }
        std::ostringstream out;
        out << "unit=" << clean_annotation_text(annotation.unit) << '\n';
        out << "crs=" << clean_coordinate_system_text(annotation.coordinate_system) << '\n';
        for (const CloudMarker& m : annotation.markers) {
            // Streaming the doubles directly would keep six digits by default and turn 123456.789
            // into 123457.
            out << "marker=" << number_text(m.x) << ' ' << number_text(m.y) << ' ' << number_text(m.z) << ' '
                << percent_encode(m.name) << ' ' << percent_encode(m.note) << '\n';
        }
        return platform::write_file_atomically(file, out.str(), error);
    } catch (...) {
        return false;
    }
}

}  // namespace zavrin::desktop
