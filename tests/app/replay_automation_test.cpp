#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "replay_test_sessions.hpp"
#include "shell/automation_hooks.hpp"
#include "support/run_events_until.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace zavrin::desktop {
namespace {

using test_support::run_events_until;

// Sets the automation variables for one test and removes them afterwards.
class ScopedVariables {
public:
    ScopedVariables(std::initializer_list<std::pair<const char*, std::string>> variables) {
        for (const auto& [name, value] : variables) {
            ::setenv(name, value.c_str(), 1);
            names_.push_back(name);
        }
    }
    ~ScopedVariables() {
        for (const char* name : names_) ::unsetenv(name);
    }

private:
    std::vector<const char*> names_;
};

void arm(ReplaySessionBridge& bridge, const QStringList& arguments) {
    arm_automation_hooks(read_automation_environment(), read_command_line_words(arguments), nullptr,
                         AutomationBridges{nullptr, &bridge, nullptr, nullptr});
}

// The automatic load plays the session through to its end at the speed given, in the frame given
// (both clamped by the bridge), and plays on when something stops it early.
TEST(ReplayAutomation, LoadPathPlaysToTheEndAtTheGivenSpeed) {
    const QString folder = test::make_test_folder(QStringLiteral("auto_load"));
    const QString session = test::record_synthetic(folder, QStringLiteral("auto.mcap"), 40);
    const ScopedVariables variables{{"ZAVRIN_AUTO_LOAD_PATH", session.toStdString()},
                                    {"ZAVRIN_AUTO_PLAYBACK_SPEED", "50"},
                                    {"ZAVRIN_AUTO_FIXED_FRAME", "7"}};
    ReplaySessionBridge bridge;
    arm(bridge, {QStringLiteral("zavrin-desktop"), QStringLiteral("replay")});
    EXPECT_EQ(bridge.playbackSpeed(), 20.0);
    EXPECT_EQ(bridge.fixedFrame(), 2);
    EXPECT_EQ(bridge.filePath(), session);
    ASSERT_TRUE(run_events_until([&] { return bridge.playing(); })) << bridge.loadError().toStdString();
    bridge.seek(1);  // a stop before the last packet: the driver plays on
    EXPECT_TRUE(bridge.playing());
    ASSERT_TRUE(run_events_until([&] { return !bridge.playing(); }));
    EXPECT_EQ(bridge.currentIndex() + 1, bridge.packetCount());
}

// A session named on the command line wins over the automatic load, which is then ignored.
TEST(ReplayAutomation, SessionArgumentWinsOverTheLoadPath) {
    const QString folder = test::make_test_folder(QStringLiteral("auto_load_argument"));
    const QString argument = test::record_synthetic(folder, QStringLiteral("argument.mcap"), 20);
    const ScopedVariables variables{{"ZAVRIN_AUTO_LOAD_PATH", (folder + "/other.mcap").toStdString()}};
    ReplaySessionBridge bridge;
    arm(bridge, {QStringLiteral("zavrin-desktop"), argument});
    EXPECT_EQ(bridge.filePath(), argument);
    ASSERT_TRUE(run_events_until([&] { return bridge.loaded(); }));
    EXPECT_FALSE(bridge.playing());
    EXPECT_EQ(bridge.playbackSpeed(), 1.0);
}

}  // namespace
}  // namespace zavrin::desktop
