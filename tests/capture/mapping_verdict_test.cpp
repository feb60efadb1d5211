/*
 * Checks how the mapper's figures become the words an operator reads: the word, role and note of
 * mapping_verdict, and the one-line text of mapping_summary. Each table row starts from a healthy
 * Reading and names only what differs; a parameterised test copies it into a MappingStatus and a
 * MappingWait and compares the results. Many rows fix precedence, since several troubles can hold
 * at once and one word must win. The summary test also runs mapping_verdict on the same inputs,
 * which ties the two texts together when the track is lost.
 */
#include "capture/mapping_verdict.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>

namespace zavrin::capture {
namespace {

// Expected word for word, even in the row that is also behind: there this note takes the place of
// kBehindNote.
constexpr const char* kWeakGeometryNote =
    "Geometry is weakly constrained along one direction: expect drift along it until the scene opens up.";
// Handed to mapping_verdict as an argument, so the test asks only whether it comes back unchanged;
// the 40.0 in it is tied to no lag figure in the tables.
constexpr const char* kBehindNote = "The live map is 40.0 s behind the sensor: ...";

// The defaults describe a mapper with nothing wrong, which is why the row with an empty
// initialiser expects HEALTHY. Rows use designated initialisers, and C++ wants those in
// declaration order, so moving a field here can stop the tables from compiling.
struct Reading {
    bool failed = false;
    bool tracking = true;
    bool track_lost = false;
    // Above zero because a zero by itself turns the verdict into NO SCANS MAPPED.
    std::uint64_t scans = 12;
    // Becomes an observability of 0.1 or 0.9 in the quality test. The status bar test does not
    // copy it, so setting it in a SummaryCase would have no effect.
    bool weak_geometry = false;
    desktop::TrackingHealth quality = desktop::TrackingHealth::Good;
    const char* wait = "";  // what the mapper does while a stream is silent
    // Reaches mapping_verdict as a non-empty note and mapping_summary as a filled-in backlog, not
    // through MappingStatus.
    bool behind = false;
};

struct VerdictCase {
    const char* name;
    Reading reading;
    const char* word;
    VerdictRole role;
    // Compared in every row, so an empty string demands a verdict without a note rather than
    // skipping the check.
    std::string note;
};

// GoogleTest prints a row through this. Lookup goes by the argument's namespace, so it has to stay
// beside VerdictCase; without it the report falls back to the object's raw bytes.
std::ostream& operator<<(std::ostream& out, const VerdictCase& c) {
    return out << c.name;
}

class MappingQualityVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(MappingQualityVerdict, WordRoleAndNote) {
    const Reading& r = GetParam().reading;
    desktop::MappingStatus status;
    status.failed = r.failed;
    // Set in every row, not just the failed ones, so rows that expect an empty note also prove
    // that the reason stays out of a verdict other than FAILED.
    status.failure_reason = "the mapping thread stopped";
    status.tracking = r.tracking;
    status.track_lost = r.track_lost;
    status.scans_accepted = r.scans;
    // The two values sit on either side of the verdict's limit for weak geometry; no row fixes
    // where between them that limit lies.
    status.observability = r.weak_geometry ? 0.1 : 0.9;
    status.scan_quality = r.quality;
    MappingWait wait;
    wait.doing = r.wait;
    // A reason goes only with a wait. It becomes the note unless the mapper has failed, and in the
    // row that waits while behind it wins over kBehindNote.
    if (!wait.doing.empty()) wait.reason = "The LiDAR's points stopped.";
    const MappingVerdict verdict = mapping_verdict(status, wait, r.behind ? kBehindNote : "");
    EXPECT_EQ(verdict.word, GetParam().word);
    EXPECT_EQ(verdict.role, GetParam().role);
    EXPECT_EQ(verdict.note, GetParam().note);
}

// Appears only beside track_lost = true, so the tables do not say what this quality would give
// alone.
constexpr auto kLost = desktop::TrackingHealth::Coasting;
// Enough alone for DEGRADED, but without a note of its own: when the map is also behind, the same
// word carries kBehindNote.
constexpr auto kThin = desktop::TrackingHealth::Thin;

// Together the rows fix an order. FAILED beats a wait and a backlog; a wait, a missing or lost
// track and DEGRADED each beat a backlog too, but FALLING BEHIND beats NO SCANS MAPPED. For
// example, scans = 0 with behind = true gives FALLING BEHIND, and adding tracking = false turns
// that into NOT TRACKING. No row combines a wait with a lost track, so their order is left open
// here.
INSTANTIATE_TEST_SUITE_P(
    Readings, MappingQualityVerdict,
    ::testing::Values(
        VerdictCase{"failed wins",
                    {.failed = true, .tracking = false, .scans = 0, .weak_geometry = true},
                    "FAILED",
                    VerdictRole::Error,
                    "the mapping thread stopped"},
        VerdictCase{"not tracking", {.tracking = false}, "NOT TRACKING", VerdictRole::Warn, ""},
        VerdictCase{"tracking without a scan", {.scans = 0}, "NO SCANS MAPPED", VerdictRole::Warn, ""},
        VerdictCase{"degenerate", {.weak_geometry = true}, "DEGRADED", VerdictRole::Warn, kWeakGeometryNote},
        VerdictCase{"actionable quality", {.quality = kThin}, "DEGRADED", VerdictRole::Warn, ""},
        VerdictCase{"scans and nothing wrong", {}, "HEALTHY", VerdictRole::Ok, ""},
        VerdictCase{
            "the track lost", {.track_lost = true, .quality = kLost}, "NOT TRACKING", VerdictRole::Warn, ""},
        // A silent stream: what the mapper does then, whatever its last figures said.
        VerdictCase{"waiting for points",
                    {.wait = "waiting for points"},
                    "WAITING FOR POINTS",
                    VerdictRole::Warn,
                    "The LiDAR's points stopped."},
        VerdictCase{"on the IMU alone",
                    {.wait = "on the IMU alone"},
                    "ON THE IMU ALONE",
                    VerdictRole::Warn,
                    "The LiDAR's points stopped."},
        VerdictCase{"without the IMU",
                    {.wait = "without the IMU"},
                    "WITHOUT THE IMU",
                    VerdictRole::Warn,
                    "The LiDAR's points stopped."},
        VerdictCase{"failed while waiting",
                    {.failed = true, .wait = "waiting for points"},
                    "FAILED",
                    VerdictRole::Error,
                    "the mapping thread stopped"},
        // A live map behind the sensor: never HEALTHY on figures that are seconds old, and never
        // hiding a lost track or a scene that does not fix the pose.
        VerdictCase{"behind", {.behind = true}, "FALLING BEHIND", VerdictRole::Warn, kBehindNote},
        VerdictCase{"behind before a scan is mapped",
                    {.scans = 0, .behind = true},
                    "FALLING BEHIND",
                    VerdictRole::Warn,
                    kBehindNote},
        VerdictCase{"behind before tracking",
                    {.tracking = false, .scans = 0, .behind = true},
                    "NOT TRACKING",
                    VerdictRole::Warn,
                    kBehindNote},
        VerdictCase{"behind with the track lost",
                    {.track_lost = true, .quality = kLost, .behind = true},
                    "NOT TRACKING",
                    VerdictRole::Warn,
                    kBehindNote},
        VerdictCase{"behind in a degenerate scene",
                    {.weak_geometry = true, .quality = kThin, .behind = true},
                    "DEGRADED",
                    VerdictRole::Warn,
                    kWeakGeometryNote},
        VerdictCase{"behind with an actionable quality",
                    {.quality = kThin, .behind = true},
                    "DEGRADED",
                    VerdictRole::Warn,
                    kBehindNote},
        VerdictCase{"waiting while behind",
                    {.wait = "waiting for points", .behind = true},
                    "WAITING FOR POINTS",
                    VerdictRole::Warn,
                    "The LiDAR's points stopped."},
        VerdictCase{"failed while behind",
                    {.failed = true, .behind = true},
                    "FAILED",
                    VerdictRole::Error,
                    "the mapping thread stopped"}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            // GoogleTest wants parameter names without spaces or punctuation, so "not tracking"
            // becomes nottracking. Names that differ only in dropped characters would collide, and
            // each must be unique within the suite. The cast is needed because isalnum is
            // undefined for a negative char.
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        return name;
    });

// EXPECT_STREQ compares characters, where EXPECT_EQ on C strings would compare addresses. No
// VerdictCase expects Dim; the status bar rows for a map that is not tracking do.
TEST(VerdictRoleName, AsTheScreensNameIt) {
    EXPECT_STREQ(verdict_role_name(VerdictRole::Ok), "ok");
    EXPECT_STREQ(verdict_role_name(VerdictRole::Warn), "warn");
    EXPECT_STREQ(verdict_role_name(VerdictRole::Error), "error");
    EXPECT_STREQ(verdict_role_name(VerdictRole::Dim), "dim");
}

struct SummaryCase {
    const char* name;
    Reading reading;
    double lag_seconds;
    std::uint64_t left_out;  // by the mapper since it fell behind
    const char* text;
    VerdictRole role;
};

std::ostream& operator<<(std::ostream& out, const SummaryCase& c) {
    return out << c.name;
}

class StatusBarMappingLine : public ::testing::TestWithParam<SummaryCase> {};

// The status bar's line never says the map tracks while the mapping quality says it does not.
TEST_P(StatusBarMappingLine, FollowsTheVerdictsOrder) {
    const SummaryCase& c = GetParam();
    desktop::MappingStatus status;
    status.failed = c.reading.failed;
    status.tracking = c.reading.tracking;
    status.track_lost = c.reading.track_lost;
    status.scan_quality = c.reading.quality;
    status.scans_accepted = c.reading.scans;
    status.lag_seconds = c.lag_seconds;
    // The same 100 goes into the backlog as its starting count, so the line must show the
    // difference and not the total: with left_out = 4512 the counter reads 4612 and the text says
    // 4512 packets.
    status.dropped_packets = 100 + c.left_out;
    MappingWait wait;
    wait.doing = c.reading.wait;
    MappingBacklog backlog;
    // Otherwise the backlog keeps its defaults and the lag reaches the line through the status
    // alone.
    if (c.reading.behind) {
        backlog = {true, c.lag_seconds, 100, c.left_out > 0};
    }
    const MappingSummary summary = mapping_summary(status, wait, backlog);
    EXPECT_EQ(summary.text, c.text);
    EXPECT_EQ(summary.role, c.role);
    // The words agree with the mapping quality's: a track it calls lost is no track here.
    const MappingVerdict verdict = mapping_verdict(status, wait, c.reading.behind ? kBehindNote : "");
    // This holds in one direction only: the summary must follow a NOT TRACKING verdict, while
    // other verdicts put no demand on its wording here.
    if (verdict.word == "NOT TRACKING") {
        // Searching backwards from position 0 can match only a prefix, so a lag may follow: "map
        // not tracking · 3.0 s behind" passes.
        EXPECT_EQ(summary.text.rfind("map not tracking", 0), 0u) << summary.text;
    }
}

// The lag shows from 0.3 s on: 0.29 leaves it out and 0.3 prints it. 12.25 is exact in binary, so
// it is a true tie and must go up to 12.3, where plain printf rounding to even would give 12.2. A
// map that is not tracking is Dim, but a track that was lost is Warn. Left-out packets are named
// only on the "falling behind" line, with a singular for one; the waiting and failed rows have 9
// and do not mention them.
INSTANTIATE_TEST_SUITE_P(
    Readings, StatusBarMappingLine,
    ::testing::Values(
        SummaryCase{"not tracking", {.tracking = false}, 0.0, 0, "map not tracking", VerdictRole::Dim},
        SummaryCase{"just under the lag", {}, 0.29, 0, "map tracking", VerdictRole::Ok},
        SummaryCase{"lagging", {}, 0.3, 0, "map tracking · 0.3 s behind", VerdictRole::Ok},
        SummaryCase{"a half tenth rounds up", {}, 12.25, 0, "map tracking · 12.3 s behind", VerdictRole::Ok},
        SummaryCase{"failed", {.failed = true}, 12.25, 0, "map failed · 12.3 s behind", VerdictRole::Error},
        SummaryCase{"negative lag", {.tracking = false}, -2.0, 0, "map not tracking", VerdictRole::Dim},
        // The stand-in's points lie far off: the filter runs on the IMU and every scan is lost.
        SummaryCase{"the track lost",
                    {.track_lost = true, .quality = kLost},
                    0.0,
                    0,
                    "map not tracking",
                    VerdictRole::Warn},
        SummaryCase{"the track lost while behind",
                    {.track_lost = true, .quality = kLost, .behind = true},
                    13.2,
                    4512,
                    "map not tracking · 13.2 s behind",
                    VerdictRole::Warn},
        // A silent stream: what the mapper does, never "tracking" on figures from before it.
        SummaryCase{"waiting for points",
                    {.wait = "waiting for points"},
                    0.0,
                    0,
                    "map waiting for points",
                    VerdictRole::Warn},
        SummaryCase{"failed while waiting",
                    {.failed = true, .wait = "waiting for points"},
                    0.0,
                    0,
                    "map failed",
                    VerdictRole::Error},
        // A live map that fell behind the sensor says so, and how many packets it left out.
        SummaryCase{"behind", {.behind = true}, 2.04, 0, "map falling behind · 2.0 s", VerdictRole::Warn},
        SummaryCase{"behind and leaving out",
                    {.behind = true},
                    13.2,
                    4512,
                    "map falling behind · 13.2 s · 4512 packets left out",
                    VerdictRole::Warn},
        SummaryCase{"behind and leaving one out",
                    {.behind = true},
                    13.2,
                    1,
                    "map falling behind · 13.2 s · 1 packet left out",
                    VerdictRole::Warn},
        SummaryCase{"behind before tracking",
                    {.tracking = false, .scans = 0, .behind = true},
                    3.0,
                    0,
                    "map not tracking · 3.0 s behind",
                    VerdictRole::Dim},
        SummaryCase{"waiting while behind",
                    {.wait = "waiting for points", .behind = true},
                    3.0,
                    9,
                    "map waiting for points · 3.0 s behind",
                    VerdictRole::Warn},
        SummaryCase{"failed while behind",
                    {.failed = true, .behind = true},
                    3.0,
                    9,
                    "map failed · 3.0 s behind",
                    VerdictRole::Error}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) {
        // The reduced names must stay distinct here too: "behind and leaving out" and "behind and
        // leaving one out" differ by the letters of one word, which survive the filter.
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        return name;
    });

}  // namespace
}  // namespace zavrin::capture
