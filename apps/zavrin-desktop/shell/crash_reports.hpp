#pragma once

#include <QString>

namespace zavrin::desktop {

// Crash reports live in "Obrelle Capture/crashes" under the generic data location.
QString crash_folder();

// Creates the crash folder, keeps only its newest few reports and installs the crash hooks
// with the run's log file path (may be empty). False when the hooks could not be installed.
bool install_crash_handler(const QString& log_file_path);

// Deletes the oldest reports ("zavrin-*.dmp" with their ".log-path.txt" companions) so that
// at most `keep` remain.
void prune_crash_reports(const QString& folder, int keep);

// The newest report when it differs from the setting "crash/lastReported" (which is set to
// the newest report every time one exists), with native separators; otherwise empty.
QString find_unreported_crash_dump();

}  // namespace zavrin::desktop
