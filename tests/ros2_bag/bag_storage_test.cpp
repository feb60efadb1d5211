/*
 * Checks how a recorded bag is turned into a list of storage files and then into the topics to
 * import. find_bag_storage_files prefers the list in metadata.yaml and falls back to the folder
 * listing in natural order; count_bag_topics sums the messages over such files, and
 * select_bag_topics picks one topic for each kind of sensor by schema and count. BagFolder gives
 * each of its tests a scratch folder to fill.
 */
#include "import/ros2_bag/bag_storage.hpp"
#include "import/ros2_bag/topic_survey.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zavrin::ros2_bag {
namespace {

namespace fs = std::filesystem;

struct OrderCase {
    std::string a, b;
    bool less;
};

TEST(NaturalOrder, ComparesDigitRunsByValue) {
    // Digit runs count as numbers, so 2 comes before 10. "007" and "7" tie: neither is less, which
    // is why both directions are listed as false. Byte 0x80 comes before 'a' (97), so it ranks as
    // a signed value, -128, and not as 128.
    const OrderCase cases[] = {
        {"run_2.mcap", "run_10.mcap", true},
        {"run_10.mcap", "run_2.mcap", false},
        {"run_007.mcap", "run_7.mcap", false},
        {"run_7.mcap", "run_007.mcap", false},
        {"a", "ab", true},
        {"ab", "a", false},
        {"a", "a", false},
        {"\x80", "a", true},
        {"run_1_b", "run_1_a", false},
        {"x9", "x10", true},
        {"0", "00", false},
        {"", "a", true},
    };
    for (const auto& c : cases) EXPECT_EQ(natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(TrimSpaces, RemovesEveryWhiteSpaceByte) {
    // All six white space bytes go from both ends, while the blank between the letters stays.
    EXPECT_EQ(trim_spaces(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
    EXPECT_EQ(trim_spaces("   "), "");
}

class BagFolder : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running. With an empty folder path, the
    // names below would resolve against the working directory.
    void SetUp() override { ASSERT_FALSE(folder.empty()); }
    void touch(const std::string& name) { std::ofstream(folder / name) << "x"; }
    // Opening the stream truncates the file, so a test can call this repeatedly and each text
    // replaces the one before.
    void metadata(const std::string& text) { std::ofstream(folder / "metadata.yaml") << text; }
    // Must stay above folder: members are initialised in order of declaration, and folder takes
    // its path from this one.
    const testing::ScratchFolder scratch{"storage"};
    const fs::path folder = scratch.path();
};

TEST_F(BagFolder, MetadataListIsTakenInItsOrderWithQuotesRemoved) {
    touch("other.mcap");
    metadata(
        "rosbag2_bagfile_information:\n  version: 5\n  relative_file_paths:\n    - b_1.mcap\n"
        "    - \"a 0.mcap\"\n  duration:\n    nanoseconds: 1\n");
    // The listed files were never created and are returned anyway, and other.mcap, which does
    // exist, is left out: a usable list is taken without looking at the folder.
    EXPECT_EQ(find_bag_storage_files(folder), (StorageFileList{folder / "b_1.mcap", folder / "a 0.mcap"}));
}

TEST_F(BagFolder, UnusableMetadataFallsBackToTheFolderListing) {
    touch("run_10.mcap");
    touch("run_2.mcap");
    touch("run_1.mcap");
    touch("old.zavrin.mcap");
    touch("notes.MCAP");
    fs::create_directory(folder / "sub.mcap");
    // run_10 follows run_2 by natural order. The other three entries are passed over:
    // old.zavrin.mcap for its double suffix, notes.MCAP for its upper case extension, and sub.mcap
    // because it is a folder.
    const StorageFileList expected{folder / "run_1.mcap", folder / "run_2.mcap", folder / "run_10.mcap"};
    const std::string metadata_texts[] = {
        "version: 4\n",                               // no list key
        "relative_file_paths:\n",                     // empty list
        "relative_file_paths: []\n  - run_2.mcap\n",  // inline empty list
        "relative_file_paths:\n-run_2.mcap\n",        // no blank after the dash
        "relative_file_paths:\n\n- run_2.mcap\n",     // a blank line ends the list
    };
    // This has to come before the loop, which creates metadata.yaml.
    EXPECT_EQ(find_bag_storage_files(folder), expected) << "without metadata.yaml";
    for (const auto& text : metadata_texts) {
        metadata(text);
        EXPECT_EQ(find_bag_storage_files(folder), expected) << text;
    }
}

TEST_F(BagFolder, ListEndsAtTheFirstNonItemLine) {
    metadata("relative_file_paths:\n - a.mcap\n # comment\n - b.mcap\nrelative_file_paths:\n - c.mcap\n");
    // The comment line closes the list, so b.mcap is lost, and a second list key does not open it
    // again.
    EXPECT_EQ(find_bag_storage_files(folder), StorageFileList{folder / "a.mcap"});
}

TEST_F(BagFolder, ItemsLeadingOutOfTheFolderAreRefused) {
    metadata(
        "relative_file_paths:\n - ../outside.mcap\n - /etc/passwd\n - sub/../in.mcap\n - sub/../../x.mcap\n");
    std::vector<std::string> outside;
    // What counts is where the path ends up: "sub/../in.mcap" goes up one level but stays inside,
    // while "sub/../../x.mcap" ends one level above the folder. The accepted path keeps its
    // spelling and is not shortened to "in.mcap".
    EXPECT_EQ(find_bag_storage_files(folder, &outside), StorageFileList{folder / "sub/../in.mcap"});
    EXPECT_EQ(outside, (std::vector<std::string>{"../outside.mcap", "/etc/passwd", "sub/../../x.mcap"}));
}

TEST_F(BagFolder, ASingleFileIsTakenWhateverItsName) {
    // The same suffix is skipped when a folder is listed. A path that is not a folder is returned
    // as given, even though no such file exists here.
    EXPECT_EQ(find_bag_storage_files(folder / "x.zavrin.mcap"), StorageFileList{folder / "x.zavrin.mcap"});
    EXPECT_TRUE(find_bag_storage_files(folder).empty());
}

TopicMap map_of(std::initializer_list<std::tuple<std::string, std::uint64_t, std::string>> entries) {
    TopicMap map;
    for (const auto& [topic, count, schema] : entries) map[topic] = {count, schema};
    return map;
}

TEST(TopicSelection, FollowsTheSchemaAndCountRules) {
    struct Case {
        const char* name;
        TopicMap topics;
        BagTopics expected;
    };
    // The expected names are in the order PointCloud2, Livox custom message, IMU, NavSatFix. The
    // schema outranks the count: a custom message topic with 5 messages beats a cloud with 50. For
    // /livox/imu the name alone decides, as its schema is empty and it has a single message.
    const Case cases[] = {
        {"busier NavSatFix wins",
         map_of({{"/fix_a", 10, "sensor_msgs/msg/NavSatFix"}, {"/fix_b", 20, "sensor_msgs/msg/NavSatFix"}}),
         {"", "", "", "/fix_b"}},
        {"/livox/lidar present: no other LiDAR topic",
         map_of({{"/livox/lidar", 5, "sensor_msgs/msg/PointCloud2"},
                 {"/cloud", 50, "sensor_msgs/msg/PointCloud2"}}),
         {"", "", "", ""}},
        {"custom message beats PointCloud2",
         map_of({{"/custom", 5, "livox_interfaces/msg/CustomMsg"},
                 {"/cloud", 50, "sensor_msgs/msg/PointCloud2"}}),
         {"", "/custom", "", ""}},
        {"PointCloud2 when no custom message",
         map_of({{"/cloud", 50, "sensor_msgs/msg/PointCloud2"}, {"/imu", 9, "sensor_msgs/msg/Imu"}}),
         {"/cloud", "", "/imu", ""}},
        {"/livox/imu present: no other IMU topic",
         map_of({{"/livox/imu", 1, ""}, {"/imu", 9, "sensor_msgs/msg/Imu"}}),
         {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        const BagTopics chosen = select_bag_topics(c.topics);
        EXPECT_EQ(chosen.pointcloud2_topic, c.expected.pointcloud2_topic) << c.name;
        EXPECT_EQ(chosen.livox_topic, c.expected.livox_topic) << c.name;
        EXPECT_EQ(chosen.imu_topic, c.expected.imu_topic) << c.name;
        EXPECT_EQ(chosen.navsat_topic, c.expected.navsat_topic) << c.name;
    }
}

TEST_F(BagFolder, CountsAddUpOverFilesAndKeepTheFirstSchema) {
    using testing::write_bag;
    // Two messages here and one in b.mcap make the expected 3. The second file is written
    // uncompressed and names another schema for the same topic; the entries still merge, and the
    // schema from the file listed first is kept.
    ASSERT_TRUE(write_bag(folder / "a.mcap",
                          {{"/t", "first/Type", 1, {0, 1, 0, 0}}, {"/t", "first/Type", 2, {0, 1, 0, 0}}}));
    ASSERT_TRUE(
        write_bag(folder / "b.mcap", {{"/t", "second/Type", 3, {0, 1, 0, 0}}}, mcap::Compression::None));
    touch("c.mcap");  // not an MCAP file: left out without a word
    const TopicMap topics = count_bag_topics({folder / "a.mcap", folder / "b.mcap", folder / "c.mcap"});
    ASSERT_EQ(topics.size(), 1u);
    EXPECT_EQ(topics.at("/t").message_count, 3u);
    EXPECT_EQ(topics.at("/t").schema_name, "first/Type");
}

}  // namespace
}  // namespace zavrin::ros2_bag
