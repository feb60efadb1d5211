/*
 * Checks how environment variables and command-line words become the values that drive an
 * unattended run: delays, capture sources, session paths, window sizes, screenshot requests and
 * calibration requests. Tests of the environment set variables through a scoped helper, call the
 * reader afterwards and examine the value it returns, so a variable set after the read does not
 * show in that result. The word tests pass their arguments in directly, and the start-device test
 * goes one step further by applying the parsed words to a small object tree. Much of the table
 * data is malformed input, which has to end in a default or an empty optional.
 */
#include "shell/automation_hooks.hpp"

#include "support/qt_test_environment.hpp"

#include <QObject>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zavrin::desktop {
namespace {

// Sets environment variables for one test and removes them afterwards.
class ScopedEnvironment {
public:
    // Returns itself so that calls can be chained. An existing value is overwritten, so one test
    // can set the same name again and read a second time.
    ScopedEnvironment& set(const char* name, const char* value) {
        ::setenv(name, value, 1);
        names_.push_back(name);
        return *this;
    }
    // A name set twice is also listed twice; the second removal finds nothing and does no harm.
    ~ScopedEnvironment() {
        for (const char* name : names_) {
            ::unsetenv(name);
        }
    }

private:
    // Holds the pointers alone, not copies of the text, so each name must outlive this object.
    // String literals do, and so do the names kept in a test's parameter.
    std::vector<const char*> names_;
};

struct IntegerCase {
    const char* text;
    int expected;
};

class AutocaptureIntegers : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(AutocaptureIntegers, FallBackBelowOneOrWhenNotANumber) {
    EXPECT_EQ(leading_positive_integer_or(QByteArray(GetParam().text), 4000), GetParam().expected);
}

// Leading digits are enough: "250ms" gives 250, and spaces or a plus sign before them are
// accepted. The last two cases sit on either side of the largest 32-bit int: 2147483647 is kept,
// while 2147483648 falls back to 4000 instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutocaptureIntegers,
    ::testing::Values(IntegerCase{"0", 4000}, IntegerCase{"-5", 4000}, IntegerCase{"abc", 4000},
                      IntegerCase{"", 4000}, IntegerCase{"250", 250}, IntegerCase{"  +250", 250},
                      IntegerCase{"250ms", 250}, IntegerCase{"99999999999999999999", 4000},
                      IntegerCase{"2147483648", 4000}, IntegerCase{"2147483647", 2147483647}));

// The variables are cleared first because the shell that started the tests may have set them,
// which would hide the defaults.
TEST(AutocaptureValues, DefaultsAndSource) {
    ::unsetenv("ZAVRIN_AUTOCAPTURE_START_MS");
    ::unsetenv("ZAVRIN_AUTOCAPTURE_SECONDS");
    ::unsetenv("ZAVRIN_AUTOCAPTURE_SOURCE");
    AutocaptureValues values = read_autocapture_values();
    EXPECT_EQ(values.start_ms, 4000);
    EXPECT_EQ(values.seconds, 5);
    EXPECT_TRUE(values.source.isEmpty());
    ScopedEnvironment environment;
    environment.set("ZAVRIN_AUTOCAPTURE_START_MS", "250")
        .set("ZAVRIN_AUTOCAPTURE_SECONDS", "x")
        .set("ZAVRIN_AUTOCAPTURE_SOURCE", " synthetic ");
    // "x" has no leading number, so the seconds go back to 5 while the valid start of 250 is kept:
    // one bad value does not discard the others. The source text keeps its surrounding spaces.
    values = read_autocapture_values();
    EXPECT_EQ(values.start_ms, 250);
    EXPECT_EQ(values.seconds, 5);
    EXPECT_EQ(values.source, QStringLiteral(" synthetic "));
}

TEST(CommandLineWords, SessionArgumentAndWords) {
    // The session's extension is matched whatever its case, but the words are not: "process"
    // counts here and "Process" below does not.
    CommandLineWords words = read_command_line_words({"zavrin-desktop", "/data/RUN.MCAP", "process"});
    EXPECT_EQ(words.session_path, QStringLiteral("/data/RUN.MCAP"));
    EXPECT_TRUE(words.process);
    EXPECT_FALSE(words.crash_test);
    words = read_command_line_words({"zavrin-desktop", "home", "Process", "CrashTest"});
    EXPECT_TRUE(words.session_path.isEmpty());
    EXPECT_FALSE(words.process);
    EXPECT_FALSE(words.crash_test);
    words = read_command_line_words({"crashtest"});
    EXPECT_TRUE(words.crash_test);  // the program name counts too
    words = read_command_line_words({"zavrin-desktop", "live", "/data/a.mcap"});
    EXPECT_TRUE(words.session_path.isEmpty());  // only the second argument is a session
}

TEST(CommandLineWords, CaptureWordsAreExactAnywhere) {
    // Words are compared whole, so "livetrace" sets the trace flag without also setting live.
    CommandLineWords words =
        read_command_line_words({"zavrin-desktop", "capture", "camera", "autocapture", "gnss", "livetrace"});
    EXPECT_FALSE(words.live);
    EXPECT_TRUE(words.camera);
    EXPECT_TRUE(words.autocapture);
    EXPECT_TRUE(words.gnss);
    EXPECT_TRUE(words.live_trace);
    words = read_command_line_words({"zavrin-desktop", "Live", "GNSS", "autocapture=1", "live"});
    EXPECT_TRUE(words.live);
    EXPECT_FALSE(words.gnss);
    EXPECT_FALSE(words.autocapture);
    EXPECT_FALSE(words.camera);
    EXPECT_FALSE(words.live_trace);
}

// The start words that open the capture screen on a device's settings.
TEST(StartDevice, LiveThenCameraSelectTheirNodeAndGnssIsLeftToTheScreen) {
    // Live wins over camera even when camera comes first, and "gnss" beside "live" leaves the
    // selection alone.
    const struct {
        QStringList arguments;
        QString node;  // empty: left as it was
    } cases[] = {
        {{"zavrin-desktop", "capture", "live"}, QStringLiteral("live")},
        {{"zavrin-desktop", "capture", "camera"}, QStringLiteral("camera")},
        {{"zavrin-desktop", "capture", "camera", "live"}, QStringLiteral("live")},
        {{"zavrin-desktop", "capture", "live", "gnss"}, {}},
        {{"zavrin-desktop", "capture"}, {}},
        {{"zavrin-desktop", "capture", "Live"}, {}},
    };
    for (const auto& c : cases) {
        QObject root;
        // Declared after its parent so that it is destroyed first and detaches itself. In the
        // other order the parent would try to delete an object on the stack.
        QObject workspace(&root);
        workspace.setObjectName(QStringLiteral("captureWorkspace"));
        // A starting value that no case selects, so an untouched node can be told from one that
        // was set.
        workspace.setProperty("selectedNode", QStringLiteral("cloud"));
        const bool selected = select_start_device(&root, read_command_line_words(c.arguments));
        EXPECT_EQ(selected, !c.node.isEmpty()) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(workspace.property("selectedNode").toString(),
                  c.node.isEmpty() ? QStringLiteral("cloud") : c.node)
            << c.arguments.join(' ').toStdString();
    }
    // With no root object the answer is false, even though "live" asks for a node.
    EXPECT_FALSE(select_start_device(nullptr, read_command_line_words({"zavrin-desktop", "live"})));
}

struct WindowSizeCase {
    const char* text;
    // Empty when the text must be refused.
    std::optional<QSize> size;
};

class WindowSizes : public ::testing::TestWithParam<WindowSizeCase> {};

TEST_P(WindowSizes, WidthByHeightInRange) {
    EXPECT_EQ(parse_window_size(GetParam().text), GetParam().size);
}

// The separator is a lower-case x, with exactly one number on each side; a third part refuses the
// whole text.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSizes,
    ::testing::Values(WindowSizeCase{"1920x1080", QSize(1920, 1080)},
                      WindowSizeCase{"1200x760", QSize(1200, 760)}, WindowSizeCase{"1920X1080", std::nullopt},
                      WindowSizeCase{"1920x", std::nullopt}, WindowSizeCase{"0x760", std::nullopt},
                      WindowSizeCase{"1920x1080x2", std::nullopt}, WindowSizeCase{"99999x10", std::nullopt},
                      WindowSizeCase{"-5x10", std::nullopt}, WindowSizeCase{"", std::nullopt}));

TEST(AutomationEnvironment, WindowSizeGoesWithTheScreenshot) {
    ScopedEnvironment environment;
    environment.set("ZAVRIN_WINDOW_SIZE", "1200x760");
    EXPECT_FALSE(read_automation_environment().screenshot.has_value());
    environment.set("ZAVRIN_CAPTURE_PNG", "/tmp/shot.png");
    const AutomationEnvironment read = read_automation_environment();
    // Stops the test here if there is no request, since the next line dereferences it.
    ASSERT_TRUE(read.screenshot.has_value());
    EXPECT_EQ(read.screenshot->window_size, QSize(1200, 760));
}

// Only a usable pattern makes the grab wait for a line: an empty or a broken one would have it
// wait for ever.
TEST(AutomationEnvironment, TheGrabWaitsOnlyForAUsableLinePattern) {
    // "scans(" is a broken pattern because its group is never closed.
    const std::vector<std::pair<const char*, std::optional<QString>>> cases = {
        {"AUTOCAPTURE: exported map=", QStringLiteral("AUTOCAPTURE: exported map=")},
        {"mappingScansOk=[1-9][0-9]", QStringLiteral("mappingScansOk=[1-9][0-9]")},
        {"", std::nullopt},
        {"scans(", std::nullopt}};
    for (const auto& [text, pattern] : cases) {
        // Made anew for each case, so that one case's variables are gone before the next begins.
        ScopedEnvironment environment;
        environment.set("ZAVRIN_CAPTURE_PNG", "/tmp/shot.png");
        environment.set("ZAVRIN_CAPTURE_PNG_AFTER", text);
        const AutomationEnvironment read = read_automation_environment();
        ASSERT_TRUE(read.screenshot.has_value());
        const std::optional<QRegularExpression>& after = read.screenshot->after_line;
        EXPECT_EQ(after.has_value(), pattern.has_value()) << text;
        if (after && pattern) {
            EXPECT_EQ(after->pattern(), *pattern);
        }
    }
    // The variable left unset, as opposed to set but empty as in the table above.
    ScopedEnvironment none;
    none.set("ZAVRIN_CAPTURE_PNG", "/tmp/shot.png");
    EXPECT_FALSE(read_automation_environment().screenshot->after_line.has_value());
}

TEST(AutomationEnvironment, ListsSkipEmptyParts) {
    ScopedEnvironment environment;
    // The doubled separator and the trailing one would each give an empty path if the parts were
    // kept.
    environment.set("ZAVRIN_AUTO_STOP_SESSIONS", "/a.mcap;;/b.mcap;");
    const AutomationEnvironment read = read_automation_environment();
    ASSERT_TRUE(read.stop_sessions.has_value());
    EXPECT_EQ(*read.stop_sessions, QStringList({"/a.mcap", "/b.mcap"}));
    EXPECT_FALSE(read.screenshot.has_value());
}

TEST(AutomationEnvironment, CalibrationRequests) {
    ScopedEnvironment environment;
    environment.set("ZAVRIN_AUTO_CALIBRATION_FLOW", "5").set("ZAVRIN_AUTO_CALIBRATION_SOLVE", "");
    AutomationEnvironment read = read_automation_environment();
    EXPECT_FALSE(read.calibration_flow.has_value()) << "there are five flows, 0 to 4";
    ASSERT_TRUE(read.calibration_solve.has_value()) << "an empty list still asks for a solve";
    EXPECT_TRUE(read.calibration_solve->isEmpty());
    EXPECT_FALSE(read.calibration_time_offset.has_value());
    // Replaces the two values set above; the environment has to be read again for them to show.
    environment.set("ZAVRIN_AUTO_CALIBRATION_FLOW", "3")
        .set("ZAVRIN_AUTO_CALIBRATION_SOLVE", "/a.mcap;/b.mcap")
        .set("ZAVRIN_AUTO_CALIBRATION_TIME_OFFSET", "/turn.mcap");
    read = read_automation_environment();
    // Comparing the optional with a plain value also fails when it is empty, so no separate
    // presence check is needed.
    EXPECT_EQ(read.calibration_flow, 3);
    EXPECT_EQ(*read.calibration_solve, QStringList({"/a.mcap", "/b.mcap"}));
    EXPECT_EQ(read.calibration_time_offset, QStringLiteral("/turn.mcap"));
}

TEST(AutomationEnvironment, IntegersAreRangeChecked) {
    ScopedEnvironment environment;
    // Twenty nines exceed even a 64-bit integer. "nan" is a spelling that many number parsers
    // accept, yet it must not become a speed.
    environment.set("ZAVRIN_AUTO_FIXED_FRAME", "99999999999999999999")
        .set("ZAVRIN_AUTO_PLAYBACK_SPEED", "nan");
    const AutomationEnvironment read = read_automation_environment();
    EXPECT_FALSE(read.fixed_frame.has_value());
    EXPECT_FALSE(read.playback_speed.has_value());
}

struct ScreenshotCase {
    // Becomes part of the test's name, so it must be unique and made only of letters, digits and
    // underscores.
    const char* name;
    // Set in addition to the screenshot path, which the test body supplies for every case.
    std::vector<std::pair<const char*, const char*>> variables;
    // The delay expected after any adjustment, not the one requested.
    int delay_ms;
    bool adjusts_view;
    double zoom;
};

class ScreenshotRequests : public ::testing::TestWithParam<ScreenshotCase> {};

TEST_P(ScreenshotRequests, DelayAndViewAdjustment) {
    ScopedEnvironment environment;
    environment.set("ZAVRIN_CAPTURE_PNG", "/tmp/shot.png");
    for (const auto& [name, value] : GetParam().variables) {
        environment.set(name, value);
    }
    const AutomationEnvironment read = read_automation_environment();
    ASSERT_TRUE(read.screenshot.has_value());
    EXPECT_EQ(read.screenshot->path, QStringLiteral("/tmp/shot.png"));
    EXPECT_EQ(read.screenshot->effective_delay_ms(), GetParam().delay_ms);
    EXPECT_EQ(read.screenshot->adjusts_view, GetParam().adjusts_view);
    // Exact comparison holds because 0 and 120 are represented exactly in a double.
    EXPECT_EQ(read.screenshot->zoom, GetParam().zoom);
}

TEST(ScreenshotColourMode, OnlyTheEightModesAreTakenAndTheyWaitForTheViews) {
    // Modes run from 0 to 7, and the whole text must be a number: "2x" is refused, unlike "250ms"
    // in the autocapture values.
    const std::vector<std::pair<const char*, std::optional<int>>> cases = {
        {"0", 0}, {"5", 5}, {"7", 7}, {"8", std::nullopt}, {"-1", std::nullopt}, {"2x", std::nullopt}};
    for (const auto& [text, mode] : cases) {
        ScopedEnvironment environment;
        environment.set("ZAVRIN_CAPTURE_PNG", "/tmp/shot.png");
        environment.set("ZAVRIN_CAPTURE_COLOR_MODE", text);
        const AutomationEnvironment read = read_automation_environment();
        ASSERT_TRUE(read.screenshot.has_value());
        EXPECT_EQ(read.screenshot->color_mode, mode) << text;
        // A refused mode must not count as a view adjustment, or the grab would be delayed for
        // nothing.
        EXPECT_EQ(read.screenshot->adjusts_view, mode.has_value()) << text;
    }
}

// Without a usable delay the grab waits 1200 ms, or 2200 ms when the view is adjusted; a longer
// request such as 5000 stands. Setting the zoom counts as an adjustment even at "0" or the
// unreadable "12x", whereas a top view of "0" does not. The upper limit is three hours, 3 x 3600 x
// 1000 = 10800000 ms, so one millisecond more returns to 1200.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotRequests,
    ::testing::Values(
        ScreenshotCase{"only_path", {}, 1200, false, 0.0},
        ScreenshotCase{"zoom_zero_still_waits", {{"ZAVRIN_CAPTURE_ZOOM", "0"}}, 2200, true, 0.0},
        ScreenshotCase{"zoom_value", {{"ZAVRIN_CAPTURE_ZOOM", "120"}}, 2200, true, 120.0},
        ScreenshotCase{"zoom_not_a_number", {{"ZAVRIN_CAPTURE_ZOOM", "12x"}}, 2200, true, 0.0},
        ScreenshotCase{"long_delay_kept",
                       {{"ZAVRIN_CAPTURE_PNG_DELAY_MS", "5000"}, {"ZAVRIN_CAPTURE_TOP", "1"}},
                       5000,
                       true,
                       0.0},
        ScreenshotCase{"top_zero", {{"ZAVRIN_CAPTURE_TOP", "0"}}, 1200, false, 0.0},
        ScreenshotCase{"negative_delay", {{"ZAVRIN_CAPTURE_PNG_DELAY_MS", "-50"}}, 1200, false, 0.0},
        ScreenshotCase{"short_delay", {{"ZAVRIN_CAPTURE_PNG_DELAY_MS", "300"}}, 300, false, 0.0},
        // A twenty-minute soak's grab comes after its capture, its stop and its exports.
        ScreenshotCase{"delay_of_a_twenty_minute_capture",
                       {{"ZAVRIN_CAPTURE_PNG_DELAY_MS", "1285000"}},
                       1285000,
                       false,
                       0.0},
        ScreenshotCase{
            "delay_beyond_three_hours", {{"ZAVRIN_CAPTURE_PNG_DELAY_MS", "10800001"}}, 1200, false, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
