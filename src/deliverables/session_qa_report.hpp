#pragma once

// The session's quality report: one standalone HTML document (no scripts, no external files)
// of headed blocks of label/value lines and two small tables. Every text is escaped, and the
// file is written through a temporary file so a failed write never leaves a partial report.

#include "deliverables/session_qa.hpp"

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace zavrin::desktop {

bool write_session_qa_report(const std::filesystem::path& path, const SessionQaData& data);

// "&", "<" and ">" as entities; every other byte, double quotes included, unchanged.
std::string html_escape(std::string_view text);
// Classic-locale fixed notation with exactly `decimals` digits after the point.
std::string format_fixed(double value, int decimals);
void write_metric_row(std::ostream& out, std::string_view label, std::string_view value);

}  // namespace zavrin::desktop
