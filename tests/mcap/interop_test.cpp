// Interop with an independent implementation (@mcap/core): files it writes are read by our
// reader, and files our writer makes are read and CRC-checked by it.

#include "mcap/reader.hpp"
#include "mcap/writer.hpp"
#include "mcap_peer.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zavrin::mcap {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The peer's payload of message i (see payload() in mcap_peer.mjs).
ByteVector peer_payload(std::uint32_t i) {
    // Lengths run from 20 to 219 bytes and wrap: message 15 has 20 + 195 = 215 bytes, message 16
    // has 20 + 208 % 200 = 28. The formula must stay in step with the peer's script, or every
    // comparison of payloads fails.
    ByteVector data(20 + (i * 13) % 200);
    for (std::uint32_t k = 0; k < data.size(); ++k)
        data[k] = (k % 3 == 0) ? std::uint8_t(i * 7 + k * k) : std::uint8_t(i);
    return data;
}

std::string to_hex(ByteSpan data) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : data) {
        // The high half of the byte goes first, so 0x2f becomes "2f". The digits are lower case
        // because the result is compared as text with what the peer prints.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

class PeerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a machine without the peer
    // reports the reason as a failure instead of passing silently.
    void SetUp() override { ASSERT_EQ(testing::peer_missing_reason(), ""); }
    testing::TempDir dir_;
};

TEST_F(PeerTest, WeReadEveryVariantThePeerWrites) {
    const auto out = testing::run_peer("write", dir_.path());
    ASSERT_TRUE(out.has_value()) << "the peer failed to write its files";
    const json variants = json::parse(*out);
    // Checked before the loop, since an empty or shortened list would otherwise let the test pass
    // without reading every variant.
    ASSERT_EQ(variants.size(), 7u);
    for (const auto& variant : variants) {
        const std::string name = variant.get<std::string>();
        SCOPED_TRACE(name);
        Reader reader;
        ASSERT_TRUE(reader.open(dir_ / ("peer_" + name + ".mcap")).ok());
        EXPECT_EQ(reader.header().library, "mcap-js-peer");
        std::vector<std::string> problems;
        // One list gathers the problems of the summary, the messages and the metadata; it is
        // judged once, at the end of the variant.
        auto note = [&](const Status& s) { problems.push_back(s.message); };
        ASSERT_TRUE(reader.read_summary(note).ok());
        // The variant's name carries the expectation: a file with "no_summary" in its name must
        // have its summary built without a summary section.
        EXPECT_EQ(reader.summary().from_summary_section, name.find("no_summary") == std::string::npos);
        std::uint32_t i = 0;
        reader.read_messages(
            [&](const MessageView& v) {
                EXPECT_EQ(v.message.sequence, i);
                EXPECT_EQ(v.message.log_time, 1000u + i * 10);
                EXPECT_EQ(v.message.publish_time, 1001u + i * 10);
                EXPECT_EQ(v.channel.topic, i % 2 == 0 ? "/a" : "/b");
                if (i % 2 == 0) {
                    // A failed ASSERT leaves only this callback, not the test. It guards the
                    // dereference below, and as it also skips ++i, the later messages and the
                    // final count fail too.
                    ASSERT_NE(v.schema, nullptr);
                    EXPECT_EQ(v.schema->name, "test/Msg");
                } else {
                    EXPECT_EQ(v.schema, nullptr);
                    EXPECT_EQ(v.channel.metadata.at("k"), "v");
                }
                EXPECT_EQ(ByteVector(v.message.data.begin(), v.message.data.end()), peer_payload(i));
                ++i;
            },
            note);
        EXPECT_EQ(i, 300u);
        std::vector<Metadata> metadata;
        reader.read_metadata([&](const Metadata& m) { metadata.push_back(m); }, note);
        ASSERT_EQ(metadata.size(), 1u);
        EXPECT_EQ(metadata[0].name, "peer.meta");
        EXPECT_EQ(metadata[0].metadata, (KeyValueMap{{"x", "1"}, {"y", "two"}}));
        // The peer's unchunked writer records its metadata index at the wrong offset; our reader
        // notices, says so and finds the record by scanning. Anything else is a real problem.
        std::erase_if(problems, [](const std::string& p) {
            return p.find("metadata index does not match") != std::string::npos;
        });
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

struct OurVariant {
    const char* name;
    bool chunks;
    Compression compression;
};

// PeerTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in Test a second time.
class OurFilesTest : public PeerTest, public ::testing::WithParamInterface<OurVariant> {};

TEST_P(OurFilesTest, PeerReadsAndValidatesOurFile) {
    const fs::path path = dir_ / "ours.mcap";
    WriterOptions options;
    options.profile = "zavrin";
    options.use_chunks = GetParam().chunks;
    options.compression = GetParam().compression;
    // Small enough that the 400 messages fill more than three chunks, which the chunk count below
    // relies on.
    options.chunk_size = 16384;
    Writer writer;
    ASSERT_TRUE(writer.open(path, options).ok());
    testing::SampleFile info;
    ASSERT_TRUE(testing::write_sample_file(writer, 400, info).ok());
    // The file has to be complete before the peer, a separate process, opens it by its path.
    ASSERT_TRUE(writer.close().ok());

    const auto out = testing::run_peer("read", path);
    ASSERT_TRUE(out.has_value()) << "the peer could not read our file";
    const json peer = json::parse(*out);
    EXPECT_EQ(peer["profile"], "zavrin");
    EXPECT_EQ(peer["library"], "zavrin-mcap/1");
    EXPECT_TRUE(peer["streamDone"].get<bool>());
    // The peer gives this count and the log times as decimal strings, while its own tallies, such
    // as indexedMessages, are JSON numbers. The expected values must have the matching type,
    // because json compares "400" and 400 as different.
    EXPECT_EQ(peer["messageCount"], "400");
    EXPECT_EQ(peer["indexedMetadata"], 1);
    // In MCAP, message indexes belong to chunks, so an unchunked file has none to count.
    if (GetParam().chunks) {
        EXPECT_EQ(peer["indexedMessages"], 400);
    }
    if (GetParam().chunks && GetParam().compression == Compression::Lz4) {
        EXPECT_EQ(peer["chunkCompression"], json::array({"lz4"}));
        EXPECT_GT(peer["chunkCount"].get<int>(), 3);
    }
    ASSERT_EQ(peer["messages"].size(), 400u);
    for (std::uint32_t i = 0; i < 400; ++i) {
        const json& m = peer["messages"][i];
        EXPECT_EQ(m["sequence"], i);
        EXPECT_EQ(m["topic"], i % 2 == 0 ? "/things" : "raw.bytes");
        EXPECT_EQ(m["logTime"], std::to_string(info.first_time + i * info.time_step));
        EXPECT_EQ(m["data"], to_hex(testing::sample_payload(i)));
    }
    ASSERT_EQ(peer["metadata"].size(), 1u);
    EXPECT_EQ(peer["metadata"][0]["name"], "test.meta");
    // An initializer list of pairs that each begin with a string makes a JSON object, not an array
    // of arrays.
    EXPECT_EQ(peer["metadata"][0]["metadata"], (json{{"a", "1"}, {"b", "2"}}));
}

INSTANTIATE_TEST_SUITE_P(Variants, OurFilesTest,
                         ::testing::Values(OurVariant{"lz4_chunks", true, Compression::Lz4},
                                           OurVariant{"plain_chunks", true, Compression::None},
                                           OurVariant{"unchunked", false, Compression::None}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::mcap
