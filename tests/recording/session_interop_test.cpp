// A session written by our sink, read by the independent MCAP implementation (@mcap/core):
// LZ4 chunks with their CRCs, the summary, the capture configuration record and both camera
// channels must come through with the same content.

#include "../mcap/mcap_peer.hpp"
#include "recording/camera_message_codec.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/session_format.hpp"
#include "sink_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zavrin::recording {
namespace {

using nlohmann::json;

// Writes two lowercase digits per byte, the high half first, so 0xAA becomes "aa" and 0x0F becomes
// "0f". This has to match the form in which the peer prints payloads, since the two are compared
// as strings.
std::string hex(const std::vector<std::uint8_t>& data) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST(SessionInteropTest, PeerReadsOurSession) {
    // A peer that cannot run fails the test and prints its reason, so a run without the check
    // cannot pass for a good one.
    ASSERT_EQ(mcap::testing::peer_missing_reason(), "");
    testing::TempDir dir;
    const auto path = dir / "zavrin-session-interop-1700000000000000000.mcap";
    McapRecordingSink sink(path);
    const MetadataEntries config{
        {"profile", "forest"}, {"device.return_mode", "triple"}, {"rig.imu_from_lidar_calibrated", "false"}};
    ASSERT_TRUE(sink.write_metadata(kCaptureConfigRecordName, config));
    // 2500 packets of 600 bytes make 1'500'000 bytes, more than one chunk of 1 MiB, so the peer
    // has to read across a chunk boundary.
    for (std::uint32_t i = 0; i < 2500; ++i) ASSERT_TRUE(sink.write_packet(testing::packet(i, 600)));
    camera::CameraFrame colour;
    colour.pixel_format = camera::PixelFormat::Jpeg;
    colour.source_time_ns = 1'000'500'000'000ull;
    colour.host_receive_time_ns = 1'000'500'001'000ull;
    colour.bytes = {0xFF, 0xD8, 0xAA, 0xFF, 0xD9};
    // The copy keeps the source time of the colour frame. With its host time set to 0 below, the
    // log time has to fall back to that source time.
    camera::CameraFrame infrared = colour;
    infrared.pixel_format = camera::PixelFormat::Png;
    infrared.camera_stream = camera::CameraStream::Infrared;
    infrared.host_receive_time_ns = 0;
    infrared.bytes = {0x89, 'P', 'N', 'G'};
    ASSERT_TRUE(sink.write_camera_frame(colour));
    ASSERT_TRUE(sink.write_camera_frame(infrared));
    // The close writes out the last chunk and the summary, so the peer may be started only after
    // it.
    ASSERT_TRUE(sink.close());

    const auto out = mcap::testing::run_peer("read", path);
    ASSERT_TRUE(out.has_value()) << "the peer could not read the session";
    const json peer = json::parse(*out);
    EXPECT_EQ(peer["profile"], "zavrin");
    EXPECT_EQ(peer["library"], "zavrin-mcap/1");
    EXPECT_TRUE(peer["streamDone"].get<bool>());
    // The packet chunks are LZ4; the tiny chunk that holds only the channel record ahead of the
    // configuration record does not shrink and is stored as it is.
    for (const auto& c : peer["chunkCompression"]) EXPECT_TRUE(c == "lz4" || c == "") << c;
    // The loop above would also pass if no chunk were compressed, or if the list were empty, so at
    // least one LZ4 chunk is demanded here.
    EXPECT_NE(std::find(peer["chunkCompression"].begin(), peer["chunkCompression"].end(), "lz4"),
              peer["chunkCompression"].end());
    // 2500 packets plus an image and a metadata message for each of two frames. The peer reports
    // this count, like the times below, as decimal text and the number of indexed messages as a
    // number, so the expected values differ in type.
    EXPECT_EQ(peer["messageCount"], "2504");
    EXPECT_EQ(peer["indexedMessages"], 2504);

    // Must be an ASSERT: indexing a const json array past its end is undefined, and the lines
    // below read three elements. The sizes of metadata and messages are asserted for the same
    // reason.
    ASSERT_EQ(peer["channels"].size(), 3u);
    const json& raw = peer["channels"][0];
    EXPECT_EQ(raw["topic"], kRawPacketTopic);
    EXPECT_EQ(raw["messageEncoding"], "raw");
    EXPECT_EQ(raw["schemaId"], 0);
    const json& image = peer["channels"][1];
    EXPECT_EQ(image["topic"], kCameraImageTopic);
    EXPECT_EQ(image["messageEncoding"], "cdr");
    EXPECT_EQ(image["schemaName"], kCameraImageSchemaName);
    EXPECT_EQ(image["schemaEncoding"], "ros2msg");
    // The peer hands back the schema text it found in the file, so this compares the whole wording
    // and not just its length.
    EXPECT_EQ(image["schemaData"], compressed_image_schema_text());
    const json& meta = peer["channels"][2];
    EXPECT_EQ(meta["topic"], kCameraMetadataTopic);
    EXPECT_EQ(meta["schemaData"], camera_frame_metadata_schema_text());

    ASSERT_EQ(peer["metadata"].size(), 1u);
    EXPECT_EQ(peer["metadata"][0]["name"], kCaptureConfigRecordName);
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments. JSON objects compare by key, so the order of the entries does not matter.
    EXPECT_EQ(peer["metadata"][0]["metadata"], (json{{"profile", "forest"},
                                                     {"device.return_mode", "triple"},
                                                     {"rig.imu_from_lidar_calibrated", "false"}}));

    const json& messages = peer["messages"];
    ASSERT_EQ(messages.size(), 2504u);
    // Checks every 97th packet, from 0 to 2425, which is 26 samples spread over the packet stream.
    // The expected packets are built anew from the same arguments, so testing::packet must return
    // the same result for the same input.
    for (std::uint32_t i = 0; i < 2500; i += 97) {
        EXPECT_EQ(messages[i]["topic"], kRawPacketTopic);
        EXPECT_EQ(messages[i]["sequence"], i);
        EXPECT_EQ(messages[i]["logTime"], std::to_string(testing::packet(i, 600).host_time_ns));
        EXPECT_EQ(messages[i]["data"], hex(testing::packet(i, 600).bytes));
    }
    // The frames follow the 2500 packets, each as an image and then its metadata: the colour frame
    // takes places 2500 and 2501, and the infrared frame starts at 2502.
    EXPECT_EQ(messages[2500]["topic"], kCameraImageTopic);
    // The name given to the encoder follows the stream, "camera" for colour and "infrared" for the
    // other, although both frames share one image channel.
    EXPECT_EQ(messages[2500]["data"], hex(encode_compressed_image(colour, "camera")));
    EXPECT_EQ(messages[2500]["logTime"], "1000500001000");
    EXPECT_EQ(messages[2500]["publishTime"], "1000500000000");
    EXPECT_EQ(messages[2501]["topic"], kCameraMetadataTopic);
    EXPECT_EQ(messages[2501]["data"], hex(encode_camera_frame_metadata(colour, 0)));
    EXPECT_EQ(messages[2502]["sequence"], 1);
    EXPECT_EQ(messages[2502]["data"], hex(encode_compressed_image(infrared, "infrared")));
    // This is the source time 1'000'500'000'000, used because the frame has no host time. The
    // colour frame above is logged 1000 ns later, at its host time.
    EXPECT_EQ(messages[2502]["logTime"], "1000500000000");
}

}  // namespace
}  // namespace zavrin::recording
