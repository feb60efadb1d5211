/*
 * Checks the text a reading of the device or of the recorder turns into: a word, a tag such as
 * "ok" or "warn", and a note. Two tables of cases feed two parameterized tests, one calling
 * device_health_word and the other recorder_word, and each result is compared whole with the
 * expected SectionWord. The cases share no state and may run in any order. Several rows set more
 * than one condition at once, and these fix which condition wins.
 */
#include "capture/health_words.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>

namespace zavrin::capture {
namespace {

// Turns a case's free wording into a name GoogleTest accepts, which may hold no spaces or
// punctuation: "gnss only" becomes "gnssonly". Names within a suite must be unique, so two cases
// may not differ in spaces or punctuation alone.
std::string test_name(const char* words) {
    std::string name;
    for (const char* c = words; *c != '\0'; ++c) {
        // std::isalnum is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the cast.
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
}

// The defaults let a case name only the members it is about. Designated initializers must follow
// the declaration order, so moving a member here breaks the cases that set it.
struct DeviceInput {
    SourceKind kind = SourceKind::Live;
    const char* summary = "";
    bool live_ready = false;
    // Shown in capitals when nothing ranks above it, as in the discovering case; the given-up case
    // sets it too, yet expects NO DATA.
    const char* phase_label = "";
    std::uint64_t lost_before_recorder = 0;
    const char* no_data = "";
};

struct DeviceCase {
    const char* name;
    DeviceInput reading;
    SectionWord expected;
};

// GoogleTest prints the parameter through this when a check fails, so the message names the case.
std::ostream& operator<<(std::ostream& out, const DeviceCase& c) {
    return out << c.name;
}

class DeviceHealthWord : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceHealthWord, BlamesTheDeviceOnlyForWhatItsStreamLost) {
    const DeviceInput& in = GetParam().reading;
    // Filled by position, so the order must stay that of DeviceReading's members; two texts
    // swapped by mistake could still compile.
    const DeviceReading reading{in.kind,   in.summary, in.live_ready, in.phase_label, in.lost_before_recorder,
                                in.no_data};
    EXPECT_EQ(device_health_word(reading), GetParam().expected);
}

// Serves as both the summary put in and the note expected, so the text must come through
// unchanged.
constexpr const char* kSilent = "points silent for 3.0 s";
constexpr const char* kNoData =
    "The Livox Avia accepted the connection, but none of its data reached this computer";

// The order of precedence lies in the mixed rows: with a summary and 4 lost datagrams the word is
// WARNING, not PACKET LOSS, and no_data outranks both live_ready and the phase label.
INSTANTIATE_TEST_SUITE_P(
    Readings, DeviceHealthWord,
    ::testing::Values(
        DeviceCase{"gnss only", {.kind = SourceKind::GnssOnly}, {"GNSS ONLY", "warn", ""}},
        DeviceCase{
            "simulated", {.kind = SourceKind::Synthetic, .summary = kSilent}, {"SIMULATED", "warn", kSilent}},
        DeviceCase{"streaming", {.kind = SourceKind::Live, .live_ready = true}, {"OK", "ok", ""}},
        DeviceCase{
            "a warning while ready",
            {.kind = SourceKind::Live, .summary = kSilent, .live_ready = true, .lost_before_recorder = 4},
            {"WARNING", "warn", kSilent}},
        DeviceCase{"datagrams that never arrived",
                   {.kind = SourceKind::Live, .live_ready = true, .lost_before_recorder = 4},
                   {"PACKET LOSS", "warn", ""}},
        // Connected, as the driver's phase says, or given up as if no device had been found: the
        // device was found and talks, only its data do not come.
        DeviceCase{"connected, and no data reach the computer",
                   {.kind = SourceKind::Live, .live_ready = true, .no_data = kNoData},
                   {"NO DATA", "warn", kNoData}},
        DeviceCase{"given up, no data having reached the computer",
                   {.kind = SourceKind::Live, .phase_label = "Failed — no device found", .no_data = kNoData},
                   {"NO DATA", "warn", kNoData}},
        DeviceCase{"discovering",
                   {.kind = SourceKind::Live, .phase_label = "Waiting for device broadcast…"},
                   {"WAITING FOR DEVICE BROADCAST…", "warn", ""}}),
    [](const auto& info) { return test_name(info.param.name); });

struct RecorderCase {
    const char* name;
    RecorderReading reading;
    SectionWord expected;
};

std::ostream& operator<<(std::ostream& out, const RecorderCase& c) {
    return out << c.name;
}

class RecorderWord : public ::testing::TestWithParam<RecorderCase> {};

// A drop outranks a wait only while the recorder is held. Once it writes again the word returns to
// RECORDING, but the note about the loss stays, even after the stop.
TEST_P(RecorderWord, SaysWhenItWaitsForTheDiskAndWhenItDrops) {
    EXPECT_EQ(recorder_word(GetParam().reading), GetParam().expected);
}

// The count is part of the text, so it must match the .dropped = 10008 of the three cases that
// expect it.
constexpr const char* kDropped =
    "The recorder has dropped 10008 packets: the disk did not keep up; they are not in the session file.";
constexpr auto kCapturing = CaptureState::Capturing;

// Waits are told to one decimal, so 3.04 reads "3.0 s". A full disk replaces the usual drop note
// and counts the 37 dropped and the 83 left in the ring separately; with none left, that clause
// goes. A count of 1 reads "1 packet".
INSTANTIATE_TEST_SUITE_P(
    Readings, RecorderWord,
    ::testing::Values(
        RecorderCase{"ready", {.state = CaptureState::Ready, .ready = true}, {"READY", "ready", ""}},
        RecorderCase{"not ready", {.state = CaptureState::Ready}, {"NOT READY", "warn", ""}},
        RecorderCase{"recording", {.state = kCapturing, .ready = true}, {"RECORDING", "recording", ""}},
        RecorderCase{"paused", {.state = CaptureState::Paused, .ready = true}, {"PAUSED", "recording", ""}},
        RecorderCase{"waiting for the disk",
                     {.state = kCapturing, .held = true, .wait_seconds = 3.04},
                     {"WAITING FOR DISK", "warn",
                      "Packets have waited 3.0 s for the disk and are not in the session file yet."}},
        // The queue is full: what comes is dropped, and the note says so rather than that it waits.
        RecorderCase{"held past its queue",
                     {.state = kCapturing, .held = true, .wait_seconds = 14.6, .dropped = 10008},
                     {"DROPPING", "warn", kDropped}},
        RecorderCase{
            "one packet dropped",
            {.state = kCapturing, .held = true, .wait_seconds = 14.6, .dropped = 1},
            {"DROPPING", "warn",
             "The recorder has dropped 1 packet: the disk did not keep up; they are not in the session "
             "file."}},
        RecorderCase{"writing again after dropping",
                     {.state = kCapturing, .dropped = 10008},
                     {"RECORDING", "recording", kDropped}},
        RecorderCase{"stopped after dropping",
                     {.state = CaptureState::Complete, .ready = true, .dropped = 10008},
                     {"READY", "ready", kDropped}},
        // A full disk stopped the recording: what it cost the file is the disk's, named as such.
        RecorderCase{"stopped by a full disk",
                     {.state = CaptureState::Complete,
                      .ready = true,
                      .dropped = 37,
                      .disk_full = true,
                      .left_in_ring = 83},
                     {"READY", "ready",
                      "The disk is full: the recording stopped, and the session file lacks 37 packets the "
                      "recorder could not write and 83 packets still waiting in the driver's ring."}},
        RecorderCase{"stopped by a full disk with nothing left waiting",
                     {.state = CaptureState::Complete, .ready = false, .dropped = 1, .disk_full = true},
                     {"NOT READY", "warn",
                      "The disk is full: the recording stopped, and the session file lacks 1 packet the "
                      "recorder could not write."}}),
    [](const auto& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace zavrin::capture
