/*
 * Puts the loss counts of a recording into words for people and into key and value text for the
 * file, and reads the latter back. Both sentences take their totals from the struct's own sums, so
 * the total and the listed causes stay in step. In the stored form each cause has a count under
 * its key and a span under the same key with a suffix. Parsing is strict about counts and lenient
 * about spans.
 */
#include "recording/recording_loss.hpp"

#include "recording/capture_config_reader.hpp"

#include <charconv>
#include <cstdio>

namespace zavrin::recording {
namespace {

constexpr const char* kNeverArrived = "never_arrived";
constexpr const char* kRingDropped = "dropped_by_driver_ring";
constexpr const char* kRecorderDropped = "dropped_by_recorder";
constexpr const char* kLeftInRing = "left_in_driver_ring";
constexpr const char* kSecondsSuffix = "_seconds";

std::string count_and_span(std::uint64_t count, double seconds) {
    return std::to_string(count) + " (" + loss_seconds_text(seconds) + ")";
}

std::string seconds_value(double seconds) {
    char text[32];
    // Stored spans keep three decimals, finer than the single decimal that loss_seconds_text shows
    // to people.
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

std::optional<std::uint64_t> count_of(const MetadataEntries& entries, const std::string& key) {
    const std::optional<std::string> value = find_capture_config_value(entries, key);
    if (!value) return std::nullopt;
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), count);
    // An absent key and a malformed value both end as nothing. The digits must fill the value, so
    // "12 " and "-1" are refused, as is a count beyond 64 bits.
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return count;
}

// A span that cannot be read is told as none: the counts are what the record is for.
double seconds_of(const MetadataEntries& entries, const std::string& key) {
    const std::optional<std::string> value = find_capture_config_value(entries, key + kSecondsSuffix);
    if (!value) return 0.0;
    double seconds = 0.0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
    // The comparison is also false for NaN, so a negative or NaN span becomes 0.0 and cannot spoil
    // the sum in seconds().
    return error == std::errc() && seconds >= 0.0 ? seconds : 0.0;
}

}  // namespace

std::string loss_seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string recording_loss_text(const RecordingLoss& loss) {
    // The total covers all four causes, while the fourth is spelled out only when its count is
    // above zero; the first three are listed even at zero.
    return std::to_string(loss.datagrams()) + " datagrams the device sent (" +
           loss_seconds_text(loss.seconds()) + "): never arrived " +
           count_and_span(loss.never_arrived, loss.never_arrived_seconds) +
           ", dropped by the driver's ring before the recorder " +
           count_and_span(loss.ring_dropped, loss.ring_dropped_seconds) + ", dropped by the recorder " +
           count_and_span(loss.recorder_dropped, loss.recorder_dropped_seconds) +
           (loss.left_in_ring > 0 ? ", still in the driver's ring when the recording stopped " +
                                        count_and_span(loss.left_in_ring, loss.left_in_ring_seconds)
                                  : std::string());
}

std::string recording_loss_short_text(const RecordingLoss& loss) {
    std::string text = std::to_string(loss.datagrams()) + " datagrams (" + loss_seconds_text(loss.seconds()) +
                       ") not in the file";
    // The separator changes after the first cause that is printed. With 3 never arrived and 2 left
    // in the ring the text ends "not in the file: never arrived 3, left in the driver's ring 2";
    // with no loss at all it ends at "not in the file", without a colon.
    const char* separator = ": ";
    const auto add = [&](const char* cause, std::uint64_t count) {
        if (count == 0) return;
        text += separator;
        text += cause + std::to_string(count);
        separator = ", ";
    };
    add("never arrived ", loss.never_arrived);
    add("dropped before the recorder ", loss.ring_dropped);
    add("dropped by the recorder ", loss.recorder_dropped);
    add("left in the driver's ring ", loss.left_in_ring);
    return text;
}

MetadataEntries recording_loss_entries(const RecordingLoss& loss) {
    // A std::string is needed here because the key constants are plain character pointers, which
    // cannot be joined with + to each other.
    const std::string seconds = kSecondsSuffix;
    return {
        {kNeverArrived, std::to_string(loss.never_arrived)},
        {kNeverArrived + seconds, seconds_value(loss.never_arrived_seconds)},
        {kRingDropped, std::to_string(loss.ring_dropped)},
        {kRingDropped + seconds, seconds_value(loss.ring_dropped_seconds)},
        {kRecorderDropped, std::to_string(loss.recorder_dropped)},
        {kRecorderDropped + seconds, seconds_value(loss.recorder_dropped_seconds)},
        {kLeftInRing, std::to_string(loss.left_in_ring)},
        {kLeftInRing + seconds, seconds_value(loss.left_in_ring_seconds)},
    };
}

std::optional<RecordingLoss> parse_recording_loss(const MetadataEntries& entries) {
    const std::optional<std::uint64_t> never = count_of(entries, kNeverArrived);
    const std::optional<std::uint64_t> ring = count_of(entries, kRingDropped);
    const std::optional<std::uint64_t> recorder = count_of(entries, kRecorderDropped);
    if (!never || !ring || !recorder) return std::nullopt;
    // Filled by position, so this list depends on the order in which RecordingLoss declares its
    // fields: three counts, then their three spans. Swapping two fields of the same type there
    // would compile and silently credit losses to the wrong cause. The two fields for the ring's
    // remainder keep their zero defaults until the step below.
    RecordingLoss loss{*never,
                       *ring,
                       *recorder,
                       seconds_of(entries, kNeverArrived),
                       seconds_of(entries, kRingDropped),
                       seconds_of(entries, kRecorderDropped)};
    // Kept by later builds only: a record without it counts none, one with a count that is no
    // number is not to be trusted as a whole.
    if (find_capture_config_value(entries, kLeftInRing)) {
        const std::optional<std::uint64_t> left = count_of(entries, kLeftInRing);
        if (!left) return std::nullopt;
        loss.left_in_ring = *left;
        loss.left_in_ring_seconds = seconds_of(entries, kLeftInRing);
    }
    return loss;
}

std::optional<RecordingLoss> read_recording_loss(const std::filesystem::path& path) {
    const std::optional<MetadataEntries> entries = read_metadata_record(path, kCaptureLossRecordName);
    return entries ? parse_recording_loss(*entries) : std::nullopt;
}

}  // namespace zavrin::recording
