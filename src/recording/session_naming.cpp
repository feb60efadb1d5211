/*
 * Builds session file names from a free-form label and a capture time. The label is reduced to
 * ASCII letters, digits, dashes and underscores, so it cannot add path separators or dots to the
 * name.
 */
#include "recording/session_naming.hpp"

namespace zavrin::recording {

namespace {

bool is_kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void trim_separators(std::string& s) {
    const auto is_separator = [](char c) { return c == '-' || c == '_'; };
    std::size_t begin = 0;
    while (begin < s.size() && is_separator(s[begin])) ++begin;
    std::size_t end = s.size();
    while (end > begin && is_separator(s[end - 1])) --end;
    s = s.substr(begin, end - begin);
}

}  // namespace

std::string sanitize_scan_name(const std::string& label) {
    std::string out;
    bool pending_blank = false;
    for (const char ch : label) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (is_kept(c)) {
            // A run of blanks becomes one dash, and only between kept characters: "  Hall  B2 "
            // gives "Hall-B2". Other characters vanish without a dash, so "a & b" gives "a-b" and
            // "a&b" gives "ab".
            if (pending_blank && !out.empty()) out.push_back('-');
            out.push_back(ch);
            pending_blank = false;
        } else if (is_blank(c)) {
            pending_blank = true;
        }
    }
    trim_separators(out);
    if (out.size() > 48) {
        out.resize(48);
        // The cut at 48 can leave a separator at the end, hence the second trim.
        trim_separators(out);
    }
    return out;
}

std::filesystem::path new_session_path(const std::filesystem::path& capture_directory,
                                       std::int64_t capture_time_ns, const std::string& label) {
    const std::string cleaned = sanitize_scan_name(label);
    // A negative time is written as 0, which keeps a minus sign out of the name.
    const std::string time = std::to_string(capture_time_ns < 0 ? 0 : capture_time_ns);
    const std::string name = cleaned.empty() ? "zavrin-session-" + time + ".mcap"
                                             : "zavrin-session-" + cleaned + "-" + time + ".mcap";
    return capture_directory / "sessions" / name;
}

}  // namespace zavrin::recording
