#pragma once

// What the screens other than the capture's tell the operator also goes to the log file, dated
// and at its level. The capture's events reach the file with its own event list; these go as
// log lines of their own, so the console and the diagnostics table list each of them once.

#include <QString>

namespace zavrin::desktop {

// An outcome at the level its words give, as the capture's events are sorted.
void log_operator_event(const QString& text);
// Something the operator asked for and did not get: at least a warning, whatever its words.
void log_operator_refusal(const QString& text);

}  // namespace zavrin::desktop
