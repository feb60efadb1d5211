#pragma once

// What the screens other than the capture's tell the operator also goes to the log file, dated
// and at its level. The capture's events reach the file with its own event list; these go as
// log lines of their own, so the console and the diagnostics table list each of them once.
//
// The level is the writer's to choose: it knows whether the operator got what was asked for.
// The words of a line say nothing about it: a file named "failed-run.mcap" opened well is no
// error.

#include <QString>

namespace zavrin::desktop {

// Something the operator asked for and got: at INFO.
void log_operator_event(const QString& text);
// Something the operator asked for and did not get, or got only in part: at WARN.
void log_operator_refusal(const QString& text);

}  // namespace zavrin::desktop
