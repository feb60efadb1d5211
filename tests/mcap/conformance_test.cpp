// Rebuilds every file of the public MCAP conformance suite from its record list and checks that
// our writer produces the same bytes (the CRCs, offsets and sizes in the list prove it) and that
// our record reader gives back exactly that list.

#include "mcap/writer.hpp"
#include "record_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zavrin::mcap {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSuiteDir = fs::path(ZAVRIN_TESTDATA_DIR) / "mcap-conformance";

// Lists the record lists as paths relative to the suite folder; these strings become the test
// parameters. Errors go into ec instead of being thrown, so a folder that can't be opened simply
// gives an empty list.
std::vector<std::string> suite_files() {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(kSuiteDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(fs::relative(it->path(), kSuiteDir).string());
    }
    // Directory iteration has no defined order; sorting keeps the order of the test cases the same
    // from run to run.
    std::sort(files.begin(), files.end());
    if (files.empty()) files.push_back("");  // one case that reports the missing folder
    return files;
}

// Turns the listing's array of [name, value] pairs into a map for lookup by name. A repeated name
// would keep its last value.
std::map<std::string, json> fields_of(const json& record) {
    std::map<std::string, json> fields;
    for (const auto& f : record.at("fields")) fields[f.at(0).get<std::string>()] = f.at(1);
    return fields;
}

// Integers are written as decimal strings in the listing. A bare JSON number makes get throw, and
// stoull throws on text that is not a number or does not fit.
std::uint64_t num(const json& j) {
    return std::stoull(j.get<std::string>());
}

// Each byte is a decimal string of its own: ["1", "255"] becomes 01 FF. The cast keeps the low
// eight bits, so values must stay within 0 to 255.
ByteVector bytes(const json& j) {
    ByteVector out;
    for (const auto& b : j) out.push_back(std::uint8_t(num(b)));
    return out;
}

KeyValueMap string_map(const json& j) {
    KeyValueMap map;
    for (const auto& [k, v] : j.items()) map[k] = v.get<std::string>();
    return map;
}

// Maps the variant's feature tags to writer switches. A tag that is absent turns its switch off,
// so the writer's own defaults do not decide these settings.
WriterOptions options_for(const json& features) {
    auto has = [&](const char* f) {
        return std::find(features.begin(), features.end(), f) != features.end();
    };
    WriterOptions o;
    o.use_chunks = has("ch");
    o.message_indexes = has("mx");
    o.statistics = has("st");
    o.repeated_schemas = has("rsh");
    o.repeated_channels = has("rch");
    o.attachment_indexes = has("ax");
    o.metadata_indexes = has("mdx");
    o.chunk_indexes = has("chx");
    o.summary_offsets = has("sum");
    o.compression = Compression::None;
    // The suite's extra record bytes.
    if (has("pad")) o.record_padding = {0x01, 0xFF, 0xFF};
    return o;
}

// Writes the records of the list up to the Data End record; the writer adds the rest.
Status rebuild(const json& listing, std::shared_ptr<ByteVector>& file) {
    WriterOptions options = options_for(listing.at("meta").at("variant").at("features"));
    // The profile and library have to be known before open(), so the Header is looked up in a pass
    // of its own.
    for (const auto& r : listing.at("records")) {
        if (r.at("type") == "Header") {
            auto f = fields_of(r);
            options.profile = f["profile"].get<std::string>();
            options.library = f["library"].get<std::string>();
        }
    }
    auto output = std::make_unique<MemoryOutput>();
    // Takes a share of the output's buffer before the output is moved into the writer; the caller
    // reads the file through it after the writer is gone.
    file = output->bytes();
    auto writer = std::make_unique<Writer>();
    Status s = writer->open(std::move(output), options);
    if (!s.ok()) return s;
    std::vector<ByteVector> keep;  // message and attachment data outlive their writes
    for (const auto& r : listing.at("records")) {
        const std::string type = r.at("type");
        auto f = fields_of(r);
        if (type == "DataEnd") break;
        if (type == "Schema") {
            Schema schema{std::uint16_t(num(f["id"])), f["name"], f["encoding"], bytes(f["data"])};
            s = writer->add_schema(schema);
        } else if (type == "Channel") {
            Channel channel{std::uint16_t(num(f["id"])), std::uint16_t(num(f["schema_id"])), f["topic"],
                            f["message_encoding"], string_map(f["metadata"])};
            s = writer->add_channel(channel);
        } else if (type == "Message") {
            // The payload is stored first because the message carries just a span over it.
            keep.push_back(bytes(f["data"]));
            s = writer->write_message({std::uint16_t(num(f["channel_id"])), std::uint32_t(num(f["sequence"])),
                                       num(f["log_time"]), num(f["publish_time"]), ByteSpan(keep.back())});
        } else if (type == "Attachment") {
            keep.push_back(bytes(f["data"]));
            Attachment a;
            a.log_time = num(f["log_time"]);
            a.create_time = num(f["create_time"]);
            a.name = f["name"];
            a.media_type = f["media_type"];
            a.data = ByteSpan(keep.back());
            s = writer->write_attachment(a);
        } else if (type == "Metadata") {
            s = writer->write_metadata({f["name"], string_map(f["metadata"])});
        }
        // Record types without a branch, such as Header, write nothing and leave s at the last
        // good status, so they pass through here.
        if (!s.ok()) return s;
    }
    // Closing is part of the result: a failure while the closing records are written is returned
    // like one from any earlier write.
    return writer->close();
}

class ConformanceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ConformanceTest, RebuiltFileMatchesAndReadsBack) {
    // The empty name stands for a missing folder; stopping here reports the path before anything
    // is opened.
    ASSERT_FALSE(GetParam().empty()) << "conformance records not found in " << kSuiteDir;
    std::ifstream in(kSuiteDir / GetParam());
    const json listing = json::parse(in);

    std::shared_ptr<ByteVector> file;
    const Status s = rebuild(listing, file);
    ASSERT_TRUE(s.ok()) << s.message;

    MemoryInput input(*file);
    std::vector<std::string> problems;
    const json records = testing::read_streamed_records(input, &problems);
    // The streamed expression is evaluated when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    const json& expected = listing.at("records");
    // Has to be an ASSERT: the loop below indexes records by the expected size, and a shorter
    // result would be read past its end.
    ASSERT_EQ(records.size(), expected.size()) << records.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[i], expected[i]) << "record " << i;
    }
}

// Test names may hold only letters, digits and underscores, so "OneMessage-ch.json" becomes
// "OneMessage_ch". The folder is dropped, which means file stems must be unique across the suite
// after this replacement.
INSTANTIATE_TEST_SUITE_P(Suite, ConformanceTest, ::testing::ValuesIn(suite_files()), [](const auto& info) {
    std::string name = info.param.empty() ? "missing" : fs::path(info.param).stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace zavrin::mcap
