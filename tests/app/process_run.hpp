#pragma once

// The "process" word's run in a test: its driver armed on a bridge, the session loaded and the
// run's end waited for, as `zavrin-desktop SESSION.mcap process` runs it.

#include "bridges/replay_session_bridge.hpp"
#include "shell/process_driver.hpp"
#include "support/run_events_until.hpp"

#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace zavrin::desktop::test {

// The exit codes the run asked for, one once it has ended (none when it did not end in time). The
// deliverables go into `exports`, handed over as the project hands its folder: a file URL.
inline std::vector<int> run_process(ReplaySessionBridge& bridge, const QString& session,
                                    const QString& exports, int deadline_ms = 300'000) {
    auto codes = std::make_shared<std::vector<int>>();
    arm_process_driver(
        bridge,
        [exports] {
            return ProcessDestination{QUrl::fromLocalFile(exports).toString(), QString()};
        },
        [codes](int code) { codes->push_back(code); });
    bridge.load(session);
    test_support::run_events_until([&] { return !codes->empty(); }, deadline_ms);
    return *codes;
}

}  // namespace zavrin::desktop::test
