#pragma once

// Asking a caster which mountpoints it offers (the NTRIP source table).

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::gnss {

// One STR record.
struct SourcetableEntry {
    std::string mountpoint;
    std::string identifier;
    std::string format;
    std::string country;
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    bool nmea_required = false;
    bool authentication_required = false;
};

struct SourcetableResult {
    bool ok = false;
    std::string message;  // operator sentence when not ok
    std::vector<SourcetableEntry> entries;
};

// Blocking; run on a worker thread. `caster_text` is the stored caster address (credentials
// included); a set `cancel` flag ends any wait early.
SourcetableResult fetch_sourcetable(std::string_view caster_text, int timeout_ms,
                                    const std::atomic<bool>* cancel = nullptr);

std::vector<SourcetableEntry> parse_sourcetable(std::string_view text);

}  // namespace zavrin::gnss
