/*
 * Surveys a bag's topics, works out one IMU scale for each storage file, then streams the files in
 * order through a table of handlers into one session sink. The checks on the bag run before the
 * output is opened, so a refusal there leaves nothing to remove. The ImportResult is the shared
 * state: the survey's chosen topics are put there, dispatch reads them back, the rows count in it,
 * and a message left non-empty at the end makes convert() delete the session.
 */
#include "import/ros2_bag/ros2_bag_import.hpp"

#include "import/ros2_bag/bag_storage.hpp"
#include "import/ros2_bag/camera_provenance.hpp"
#include "import/ros2_bag/import_handlers.hpp"
#include "import/ros2_bag/imu_units.hpp"
#include "import/ros2_bag/topic_survey.hpp"
#include "mcap/reader.hpp"
#include "recording/mcap_recording_sink.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace zavrin::ros2_bag {

namespace {

constexpr std::uint64_t kProgressEvery = 200;
constexpr std::uint64_t kOutputReserveBytes = 8ull * 1024 * 1024;
constexpr int kMaxOutputNameAttempts = 100;
constexpr std::string_view kImportSuffix = ".zavrin.mcap";

using Handler = void (*)(const BagMessage&, ImportContext&);

// Pairs a handler with a pointer to the ImportResult member it counts in, so the one call site in
// convert_storage_file() can run and count every kind of message without a switch.
struct DispatchRow {
    Handler handler;
    std::uint64_t ImportResult::*counter;  // null: the row counts nothing
};

// These two rows serve both the fixed LiDAR topic and the surveyed ones, so either way a message
// lands in the counters that the max_lidar_messages limit adds up.
const DispatchRow kLivoxRow{handle_livox_lidar, &ImportResult::livox_messages};
const DispatchRow kCloudRow{handle_pointcloud2, &ImportResult::pointcloud2_messages};

// "/livox/lidar" is read by its schema, as the driver publishes either type there; nothing
// when the channel has another type or none, which is never guessed.
const DispatchRow* livox_lidar_row(std::string_view schema) {
    if (schema == kCustomMsgType || schema == kOlderCustomMsgType) return &kLivoxRow;
    if (schema == kPointCloud2Type) return &kCloudRow;
    return nullptr;
}

// The other fixed topics, read whatever their schema.
const DispatchRow* fixed_topic_row(std::string_view topic) {
    static const DispatchRow imu{handle_imu, &ImportResult::imu_messages};
    static const DispatchRow compressed{handle_compressed_image, &ImportResult::camera_messages};
    static const DispatchRow raw{handle_raw_image, &ImportResult::camera_messages};
    // Camera info is handled without being counted, so it adds nothing to recognised_messages().
    static const DispatchRow info{handle_camera_info, nullptr};
    static const DispatchRow odometry{handle_odometry, &ImportResult::odometry_messages};
    if (topic == kLivoxImuTopic) return &imu;
    if (topic == "/camera/image_color/compressed" || topic == "/camera/image/compressed") return &compressed;
    if (topic == "/camera/camera/color/image_raw" || topic == "/camera/image_raw" ||
        topic == "/camera/color/image_raw" || topic == "/camera/image_color") {
        return &raw;
    }
    if (topic == "/camera/camera/color/camera_info" || topic == "/camera/camera_info" ||
        topic == "/camera/color/camera_info" || topic == "/camera/image_color_frame_info") {
        return &info;
    }
    if (topic == "/Odometry" || topic == "/odom" || topic == "/odometry") return &odometry;
    return nullptr;
}

// The surveyed topics, after the fixed ones.
const DispatchRow* chosen_topic_row(std::string_view topic, const ImportResult& result) {
    static const DispatchRow imu{handle_imu, &ImportResult::imu_messages};
    static const DispatchRow navsat{handle_navsatfix, &ImportResult::navsat_messages};
    // An empty name means that the survey chose no topic of that kind; without the check a channel
    // with an empty topic name would match it.
    if (!result.livox_topic.empty() && topic == result.livox_topic) return &kLivoxRow;
    if (!result.pointcloud2_topic.empty() && topic == result.pointcloud2_topic) return &kCloudRow;
    if (!result.imu_topic.empty() && topic == result.imu_topic) return &imu;
    if (!result.navsat_topic.empty() && topic == result.navsat_topic) return &navsat;
    return nullptr;
}

// The row of a message, or null when it is not read.
const DispatchRow* dispatch_row(std::string_view topic, std::string_view schema, const ImportResult& result) {
    // The fixed LiDAR topic is settled here even when the answer is null, so an unknown type on it
    // never falls through to the surveyed topics.
    if (topic == kLivoxLidarTopic) return livox_lidar_row(schema);
    const DispatchRow* row = fixed_topic_row(topic);
    return row != nullptr ? row : chosen_topic_row(topic, result);
}

// A message left unread because its type cannot be told (no schema record) or is not one read on
// the LiDAR topic is counted against its topic, so the import can say what it did not read.
void note_if_skipped(std::string_view topic, std::string_view schema, ImportResult& result) {
    // A message on another topic with a known schema is passed over silently: a /tf message with
    // its schema leaves no entry, while the same message without one is counted.
    if (topic != kLivoxLidarTopic && !schema.empty()) return;
    for (SkippedTopic& skipped : result.skipped_topics) {
        if (skipped.topic == topic) {
            ++skipped.messages;
            return;
        }
    }
    result.skipped_topics.push_back({std::string(topic), std::string(schema), 1});
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The output path, or the first free name beside it ("bag-2.zavrin.mcap", ...), so an earlier
// import is never overwritten; empty when no free name was found.
std::filesystem::path free_output_path(const std::filesystem::path& requested) {
    std::error_code ec;
    // A path whose state cannot be read sets ec and is treated as taken, here and in the loop
    // below, so a doubtful name is never handed out.
    if (!std::filesystem::exists(requested, ec) && !ec) return requested;
    const std::string name = requested.filename().string();
    std::string base = name;
    std::string suffix;
    if (ends_with(name, kImportSuffix)) {
        // The import suffix has two dots, and stem() would cut only the last part: bag.zavrin.mcap
        // would become bag.zavrin-2.mcap. Cutting the whole suffix gives the base bag and then
        // bag-2.zavrin.mcap, while a plain run.mcap takes the other branch to run-2.mcap.
        base = name.substr(0, name.size() - kImportSuffix.size());
        suffix = kImportSuffix;
    } else {
        base = requested.stem().string();
        suffix = requested.extension().string();
    }
    for (int n = 2; n < kMaxOutputNameAttempts; ++n) {
        const std::filesystem::path candidate =
            requested.parent_path() / (base + "-" + std::to_string(n) + suffix);
        if (!std::filesystem::exists(candidate, ec) && !ec) return candidate;
    }
    return {};
}

std::string mean_text(double mean) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", mean);
    return buffer;
}

struct FileUnits {
    ImuAccelUnits units = ImuAccelUnits::unknown;
    double mean = 0.0;
};

// Detects the IMU unit of every storage file. Sets the result's message and returns false when
// one file's unit cannot be told. A file without samples takes the unit of the file before it.
bool detect_units_per_file(const StorageFileList& files, const std::string& topic, ImportResult& result,
                           std::vector<double>& scales) {
    // Carries the last known unit from file to file. For files holding no samples, g, no samples
    // and m/s^2 in that order, the scales are made from unknown, g, g and m/s^2.
    std::optional<ImuAccelUnits> previous;
    for (const auto& file : files) {
        ImportResult sample;
        detect_imu_accel_units(file, topic, sample);
        // A positive mean with no recognised unit refuses the whole import; a mean of 0 is taken
        // as no samples and passes.
        if (sample.imu_accel_units == ImuAccelUnits::unknown && sample.imu_accel_mean > 0.0) {
            result.imu_accel_mean = sample.imu_accel_mean;
            result.message =
                "cannot determine the units of " + topic + " linear_acceleration: mean |accel| is " +
                mean_text(sample.imu_accel_mean) +
                ", which is neither about 1 (g) nor about 9.81 (m/s^2). Refusing to import rather "
                "than scale it wrongly.";
            return false;
        }
        if (sample.imu_accel_mean > 0.0) {
            if (!previous) {
                result.imu_accel_units = sample.imu_accel_units;
                result.imu_accel_mean = sample.imu_accel_mean;
            }
            previous = sample.imu_accel_units;
        }
        // Exactly one scale is added per file, since convert() looks it up by the file's index.
        scales.push_back(imu_scale_to_g(previous.value_or(ImuAccelUnits::unknown)));
    }
    return true;
}

std::uint64_t converted_count(const ImportResult& result) {
    return result.packets_written + result.camera_frames_written;
}

// Counts messages given to a handler, whether or not anything came of them. converted_count() is
// what decides success; this one picks the wording when that is zero.
std::uint64_t recognised_messages(const ImportResult& result) {
    return result.livox_messages + result.imu_messages + result.odometry_messages +
           result.pointcloud2_messages + result.navsat_messages + result.camera_messages;
}

void remove_session(const std::filesystem::path& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
}

// Reads one storage file through the dispatch table. Returns false with the result's message
// set when the file could not be opened or read.
bool convert_storage_file(const std::filesystem::path& file, ImportContext& context,
                          const ImportProgress& progress, std::uint64_t max_lidar_messages,
                          std::uint64_t& handled, bool& stop) {
    ImportResult& result = context.result;
    mcap::Reader reader;
    const mcap::Status opened = reader.open(file);
    if (!opened.ok()) {
        result.message = opened.message;
        return false;
    }
    result.ok = true;  // reading has begun; the final answer comes at the end
    const auto on_message = [&](const mcap::MessageView& view) {
        // The callback returns nothing to the reader, so after a stop the rest of this file is
        // passed over here, and the loop in convert() opens no further file.
        if (stop) return;
        const std::string_view schema = view.schema != nullptr ? std::string_view(view.schema->name) : "";
        const DispatchRow* row = dispatch_row(view.channel.topic, schema, result);
        if (row == nullptr) {
            note_if_skipped(view.channel.topic, schema, result);
            return;
        }
        row->handler({view.message.data, view.message.log_time}, context);
        if (row->counter != nullptr) ++(result.*(row->counter));
        ++handled;
        if (progress && handled % kProgressEvery == 0) progress(result);
        // Both LiDAR kinds share the limit, tested after counting: with a limit of 10, six Livox
        // messages and four clouds stop the import with the tenth included. IMU and camera
        // messages that come later are left out too.
        if (max_lidar_messages != 0 &&
            result.livox_messages + result.pointcloud2_messages >= max_lidar_messages) {
            stop = true;
        }
        // A sink that stopped taking data (out of room, a failed write) ends the import.
        if (!context.sink.ok()) stop = true;
    };
    const mcap::Status read = reader.read_messages(on_message, [](const mcap::Status&) {});
    reader.close();
    if (!read.ok()) {
        result.message = "reading " + file.string() + " failed: " + read.message;
        return false;
    }
    return true;
}

ImportResult convert(const StorageFileList& files, const std::vector<double>& scales,
                     const std::filesystem::path& output_path, ImportResult result,
                     const ImportProgress& progress, std::uint64_t max_lidar_messages) {
    recording::McapRecordingSink sink(output_path, kOutputReserveBytes);
    if (!sink.ok()) {
        result.message = "failed to open output session file: " + output_path.string();
        return result;
    }
    ImportContext context{sink, result, {}, 1.0};
    std::uint64_t handled = 0;
    bool stop = false;
    bool every_file_read = true;
    try {
        for (std::size_t i = 0; i < files.size() && !stop; ++i) {
            // The scale belongs to the file, so it must be in the context before the file's first
            // message reaches a handler.
            context.imu_scale_to_g = scales[i];
            if (!convert_storage_file(files[i], context, progress, max_lidar_messages, handled, stop)) {
                every_file_read = false;
                break;
            }
        }
    } catch (...) {
        // No half-made session is left behind, whatever ended the import.
        sink.close();
        // The path comes from the sink, and the file is closed before it is removed because some
        // platforms refuse to delete an open file.
        remove_session(sink.file_path());
        throw;
    }
    const bool closed = sink.close();
    const std::filesystem::path written = sink.file_path();
    // A read failure has already set its own message, which is kept; the sink's errors and an
    // empty outcome are looked at only when no file failed to read.
    if (every_file_read && (!closed || !sink.error_text().empty())) {
        result.message = sink.error_text().empty()
                             ? "the session file " + written.string() + " could not be finished"
                             : sink.error_text();
    } else if (every_file_read && converted_count(result) == 0) {
        result.message =
            recognised_messages(result) == 0
                ? "the bag holds no LiDAR, IMU, satellite fix, odometry or camera messages that can be "
                  "imported; no session was written"
                : "none of the " + std::to_string(recognised_messages(result)) +
                      " sensor messages in the bag could be converted; no session was written";
    }
    // An empty message is the sole sign of success and replaces the ok set while reading. Reaching
    // max_lidar_messages sets no message, so a limited import still succeeds if something was
    // converted.
    result.ok = result.message.empty();
    if (!result.ok) {
        remove_session(written);
    } else {
        result.session_path = written;
        if (result.camera_intrinsics)
            write_camera_provenance(written, *result.camera_intrinsics, "ros camera_info");
    }
    if (progress) progress(result);
    return result;
}

}  // namespace

ImportResult import_ros2_bag(const std::filesystem::path& bag_path, const std::filesystem::path& output_path,
                             const ImportProgress& progress, std::uint64_t max_lidar_messages) {
    ImportResult result;
    std::vector<std::string> outside_items;
    const StorageFileList files = find_bag_storage_files(bag_path, &outside_items);
    if (!outside_items.empty()) {
        result.message = "metadata.yaml in " + bag_path.string() +
                         " lists a storage file outside the bag folder (" + outside_items.front() +
                         "); refusing to read it";
        return result;
    }
    if (files.empty()) {
        result.message = "no rosbag2 MCAP recording found in directory: " + bag_path.string();
        return result;
    }
    {
        // The survey leaves out files that do not open, so the first file is tried here to return
        // the reader's own message instead of going on with an empty survey.
        mcap::Reader first;
        const mcap::Status opened = first.open(files.front());
        if (!opened.ok()) {
            result.message = opened.message;
            return result;
        }
        first.close();
    }
    const BagTopics topics = select_bag_topics(count_bag_topics(files));
    result.pointcloud2_topic = topics.pointcloud2_topic;
    result.livox_topic = topics.livox_topic;
    result.imu_topic = topics.imu_topic;
    result.navsat_topic = topics.navsat_topic;
    std::vector<double> scales;
    // An empty imu_topic means that the bag has the fixed IMU topic or that the survey found no
    // IMU topic at all, so the fixed name serves both cases.
    if (!detect_units_per_file(files, result.imu_topic.empty() ? kLivoxImuTopic : result.imu_topic, result,
                               scales)) {
        return result;
    }
    const std::filesystem::path output = free_output_path(output_path);
    if (output.empty()) {
        result.message = "the output file " + output_path.string() +
                         " already exists and no free name was found beside it; nothing was imported";
        return result;
    }
    return convert(files, scales, output, std::move(result), progress, max_lidar_messages);
}

}  // namespace zavrin::ros2_bag
