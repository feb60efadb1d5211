/*
 * Counts the messages of each topic over a bag's storage files and picks from them the topics that
 * the import does not already know by name. Counts come from a file's summary when it has
 * statistics and from a full scan otherwise; add_count() merges both kinds, over channels and then
 * over files. select_bag_topics() works on the finished total, so a topic split over several files
 * competes with its whole count.
 */
#include "import/ros2_bag/topic_survey.hpp"

namespace zavrin::ros2_bag {

namespace {

void add_count(TopicMap& topics, const std::string& topic, std::uint64_t count,
               const std::string& schema_name) {
    TopicSchemaInfo& entry = topics[topic];
    entry.message_count += count;
    if (entry.schema_name.empty()) entry.schema_name = schema_name;
}

}  // namespace

std::optional<TopicMap> topic_schema_counts_from_summary(mcap::Reader& reader) {
    if (!reader.read_summary().ok()) return std::nullopt;
    const mcap::Summary& summary = reader.summary();
    if (!summary.statistics) return std::nullopt;
    TopicMap topics;
    // Several channels may carry one topic, so their counts are added up; a count whose channel
    // has no record is skipped, because its topic is unknown.
    for (const auto& [channel_id, count] : summary.statistics->channel_message_counts) {
        const auto channel = summary.channels.find(channel_id);
        if (channel == summary.channels.end()) continue;
        std::string schema_name;
        if (const auto schema = summary.schemas.find(channel->second.schema_id);
            schema != summary.schemas.end()) {
            schema_name = schema->second.name;
        }
        add_count(topics, channel->second.topic, count, schema_name);
    }
    return topics;
}

TopicMap topic_schema_counts_by_scan(mcap::Reader& reader) {
    TopicMap topics;
    reader.read_messages(
        [&topics](const mcap::MessageView& view) {
            add_count(topics, view.channel.topic, 1,
                      view.schema != nullptr ? view.schema->name : std::string());
        },
        [](const mcap::Status&) {});
    return topics;
}

TopicMap count_bag_topics(const StorageFileList& files) {
    TopicMap total;
    for (const auto& file : files) {
        mcap::Reader reader;
        if (!reader.open(file).ok()) continue;
        std::optional<TopicMap> counts = topic_schema_counts_from_summary(reader);
        if (!counts) counts = topic_schema_counts_by_scan(reader);
        reader.close();
        for (const auto& [topic, info] : *counts)
            add_count(total, topic, info.message_count, info.schema_name);
    }
    return total;
}

std::string pick_topic_for_schema(const TopicMap& topics, const std::string& schema_name,
                                  const std::string& excluded_topic) {
    const std::string* picked = nullptr;
    std::uint64_t picked_count = 0;
    for (const auto& [topic, info] : topics) {
        if (info.schema_name != schema_name || topic == excluded_topic) continue;
        // Equal counts keep the topic met first, and the order of an unordered_map is unspecified.
        if (picked == nullptr || info.message_count > picked_count) {
            picked = &topic;
            picked_count = info.message_count;
        }
    }
    return picked != nullptr ? *picked : std::string();
}

BagTopics select_bag_topics(const TopicMap& topics) {
    BagTopics chosen;
    chosen.navsat_topic = pick_topic_for_schema(topics, kNavSatFixType, "");
    // A fixed topic in the bag leaves the name empty, whatever its schema, because the import
    // reads that topic by name.
    if (!topics.contains(kLivoxImuTopic)) {
        chosen.imu_topic = pick_topic_for_schema(topics, kImuType, kLivoxImuTopic);
    }
    if (!topics.contains(kLivoxLidarTopic)) {
        chosen.livox_topic = pick_topic_for_schema(topics, kCustomMsgType, kLivoxLidarTopic);
        if (chosen.livox_topic.empty()) {
            chosen.livox_topic = pick_topic_for_schema(topics, kOlderCustomMsgType, kLivoxLidarTopic);
        }
        // Clouds are the last resort, so a bag that holds both CustomMsg and PointCloud2 topics
        // gets one surveyed LiDAR stream, not two.
        if (chosen.livox_topic.empty()) {
            chosen.pointcloud2_topic = pick_topic_for_schema(topics, kPointCloud2Type, "");
        }
    }
    return chosen;
}

}  // namespace zavrin::ros2_bag
