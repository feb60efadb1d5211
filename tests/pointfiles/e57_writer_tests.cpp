/*
 * Writes E57 files from sample maps and checks them at three levels: raw bytes, XML section and
 * reading by an independent program. The byte checks recompute the page checksums with a separate
 * CRC. For the XML, xml_section removes the checksums and cuts out the text, and element_paths
 * reduces it to a set of typed paths that can be compared with those of real files. The
 * parameterised test hands files to web-e57 through node and compares each printed row with the
 * map.
 */
#include "pointfiles/e57_writer.hpp"
#include "writer_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

namespace zavrin::desktop {
namespace {

using test::SampleMap;

// Bit-by-bit CRC-32C, independent of the writer's table or instruction.
std::uint32_t reference_crc32c(const std::uint8_t* data, std::size_t size) {
    // CRC-32C starts from all ones and inverts the result at the end. Without the starting value,
    // leading zero bytes would not change the checksum.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Works from the lowest bit up, so the polynomial is in its bit-reversed form, and is
        // applied when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? 0x82F63B78u : 0u);
    }
    return ~crc;
}

// Copies the bytes because the offset need not be aligned for T. The value is taken in the
// machine's byte order, which matches the little-endian header fields on a little-endian host. The
// caller must keep at + sizeof(T) within the bytes.
template <typename T>
T field(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// Returns an empty string when the header places the XML beyond the end of the pages.
std::string xml_section(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> logical;
    // Each 1024-byte page ends in a 4-byte checksum. Joining the first 1020 bytes of each page
    // gives the continuous content; an incomplete last page is left out.
    for (std::size_t page = 0; page + 1024 <= file.size(); page += 1024) {
        logical.insert(logical.end(), file.begin() + page, file.begin() + page + 1020);
    }
    const auto offset = field<std::uint64_t>(file, 24);
    const auto length = field<std::uint64_t>(file, 32);
    // The header's offset counts checksums but the joined content has none. Offset 2100 lies 52
    // bytes into page 2 and becomes 2 * 1020 + 52 = 2092.
    const std::size_t logical_offset = offset / 1024 * 1020 + offset % 1024;
    if (logical_offset + length > logical.size()) return {};
    return std::string(logical.begin() + logical_offset, logical.begin() + logical_offset + length);
}

// Every element as "parent/child:type" paths, vector children collapsed to one name.
std::set<std::string> element_paths(const std::string& xml) {
    // An element a of type Structure holding b of type Integer gives "a:Structure" and
    // "a/b:Integer". Being a set, it keeps repeated children once, so the number of records does
    // not matter.
    std::set<std::string> paths;
    std::vector<std::string> stack;
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        // Text in CDATA may contain angle brackets and must not be read as tags. An unterminated
        // section leaves at at npos, which ends the loop.
        if (xml.compare(at, 9, "<![CDATA[") == 0) {
            at = xml.find("]]>", at);
            continue;
        }
        const std::size_t end = xml.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = xml.substr(at + 1, end - at - 1);
        at = end;
        if (tag.empty() || tag[0] == '?') continue;
        if (tag[0] == '/') {
            if (!stack.empty()) stack.pop_back();
            continue;
        }
        // The name ends at the first space or slash, which covers tags with attributes as well as
        // a bare self-closing tag.
        const std::string name = tag.substr(0, tag.find_first_of(" /"));
        std::string type;
        const auto type_at = tag.find("type=\"");
        // Without a type attribute the type stays empty and the path ends in a colon.
        if (type_at != std::string::npos)
            type = tag.substr(type_at + 6, tag.find('"', type_at + 6) - type_at - 6);
        std::string path;
        for (const auto& parent : stack) path += parent + "/";
        paths.insert(path + name + ":" + type);
        // A self-closing element has no end tag to pop it, so pushing it would make the elements
        // after it look like its children.
        if (tag.back() != '/') stack.push_back(name);
    }
    return paths;
}

TEST(E57Writer, EveryPageCarriesItsCrc32cAndTheHeaderDescribesTheFile) {
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(20000);
    ASSERT_TRUE(write_e57_cloud(folder / "scan.e57", map.points, map.intensities, map.colours, "EPSG:25833"));
    const auto file = test::read_bytes(folder / "scan.e57");
    ASSERT_EQ(file.size() % 1024, 0u);
    ASSERT_GT(file.size(), 20000u * 28);
    for (std::size_t page = 0; page < file.size(); page += 1024) {
        // The checksum is stored with its highest byte first, unlike the header fields, so it is
        // put together by hand.
        const std::uint32_t stored = (std::uint32_t{file[page + 1020]} << 24) |
                                     (std::uint32_t{file[page + 1021]} << 16) |
                                     (std::uint32_t{file[page + 1022]} << 8) | file[page + 1023];
        ASSERT_EQ(stored, reference_crc32c(file.data() + page, 1020)) << "page " << page / 1024;
    }
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "ASTM-E57");
    EXPECT_EQ(field<std::uint32_t>(file, 8), 1u);
    EXPECT_EQ(field<std::uint32_t>(file, 12), 0u);
    EXPECT_EQ(field<std::uint64_t>(file, 16), file.size());
    EXPECT_EQ(field<std::uint64_t>(file, 40), 1024u);
    EXPECT_EQ(file[48], 1) << "compressed vector section";
    // The section starts at 48 and its header takes 32 bytes, so the first packet is at 48 + 32 =
    // 80. All of this lies in page 0 before any checksum, where the two kinds of offset agree.
    EXPECT_EQ(field<std::uint64_t>(file, 64), 80u) << "first data packet right after the section header";
    EXPECT_EQ(file[80], 1) << "data packet";
    const std::string xml = xml_section(file);
    EXPECT_NE(xml.find("recordCount=\"20000\""), std::string::npos);
    EXPECT_NE(xml.find("<![CDATA[EPSG:25833]]>"), std::string::npos);
    // The expected scan name is the file name without its extension.
    EXPECT_NE(xml.find("<name type=\"String\"><![CDATA[scan]]></name>"), std::string::npos);
    EXPECT_NE(xml.find("<![CDATA[Obrelle Capture map]]>"), std::string::npos);
}

TEST(E57Writer, XmlUsesOnlyElementsThatRealFilesUse) {
    const std::filesystem::path real = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "e57";
    ASSERT_TRUE(std::filesystem::exists(real)) << "no E57 test data at " << real;
    std::set<std::string> known;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(real)) {
        if (entry.path().extension() != ".e57") continue;
        const auto paths = element_paths(xml_section(test::read_bytes(entry.path())));
        known.insert(paths.begin(), paths.end());
    }
    ASSERT_FALSE(known.empty());
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(10);
    // Intensities and colours are both passed so that the elements describing them are compared
    // too.
    ASSERT_TRUE(write_e57_cloud(folder / "s.e57", map.points, map.intensities, map.colours, "x"));
    const auto ours = element_paths(xml_section(test::read_bytes(folder / "s.e57")));
    // Guards the loop below, which would pass without checking anything if no paths were found.
    EXPECT_GT(ours.size(), 40u);
    // The path includes the type, so a known element written with a different type fails as well.
    for (const auto& path : ours) EXPECT_TRUE(known.count(path)) << path << " appears in no real file";
}

TEST(E57Writer, EscapesCdataTerminatorsInTexts) {
    test::ScratchFolder folder;
    const SampleMap map = test::make_sample_map(3);
    ASSERT_TRUE(write_e57_cloud(folder / "s.e57", map.points, {}, {}, "a]]>b\x01"));
    const std::string xml = xml_section(test::read_bytes(folder / "s.e57"));
    // The terminator is split over two sections: the first ends after "]]" and the second begins
    // with ">", so a parser joins them back to the original text. The control character 0x01 is
    // not allowed in XML 1.0 and must be gone.
    EXPECT_NE(xml.find("<![CDATA[a]]]]><![CDATA[>b]]>"), std::string::npos) << xml;
}

TEST(E57Writer, RefusesNonFinitePositionsWithoutCreatingAFile) {
    test::ScratchFolder folder;
    SampleMap map = test::make_sample_map(3);
    // The bad value is the last coordinate of the middle point, so checking only the first point
    // or the first axis would miss it.
    map.points[1][2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(write_e57_cloud(folder / "s.e57", map.points, {}, {}, ""));
    // An empty folder also rules out a temporary file left behind.
    EXPECT_TRUE(folder.entries().empty());
}

// Turns each line into a row of numbers, stopping at the first text that is not one. Lines without
// numbers are dropped, so they do not count as points.
std::vector<std::vector<double>> parse_rows(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream values(line);
        std::vector<double> row;
        double v = 0;
        while (values >> v) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// columns is what the reader prints per point: 3 for bare positions, and 6 with either attribute,
// since intensity is printed as three equal grey values.
struct PeerCase {
    bool intensity;
    bool colour;
    std::size_t columns;
};

class E57PeerRoundTrip : public ::testing::TestWithParam<PeerCase> {};

TEST_P(E57PeerRoundTrip, WebE57ReadsPositionsAndAttributes) {
    // A missing reader fails the test instead of skipping it.
    ASSERT_TRUE(test::peer_installed("web-e57"))
        << "web-e57 is not installed (bash scripts/install-peers.sh)";
    const PeerCase& c = GetParam();
    test::ScratchFolder folder;
    // Several data packets and pages, and colours that show truncation (254.9 -> 254).
    const SampleMap map = test::make_sample_map(7000);
    const auto path = folder / "peer.e57";
    // An empty span stands for an attribute the cloud does not have.
    ASSERT_TRUE(write_e57_cloud(
        path, map.points,
        c.intensity ? std::span<const std::uint8_t>(map.intensities) : std::span<const std::uint8_t>(),
        c.colour ? std::span<const Vec3f>(map.colours) : std::span<const Vec3f>(), ""));
    const auto output = test::run_command("node --experimental-wasm-modules --no-warnings " +
                                          test::shell_quote(test::script_path("read_e57.mjs").string()) +
                                          " " + test::shell_quote(test::peers_dir().string()) + " " +
                                          test::shell_quote(path.string()));
    ASSERT_TRUE(output) << "web-e57 could not read the file";
    const auto rows = parse_rows(*output);
    ASSERT_EQ(rows.size(), 7000u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), c.columns) << "row " << i;
        for (int a = 0; a < 3; ++a) ASSERT_NEAR(rows[i][a], map.points[i][a], 1e-9) << "row " << i;
        // web-e57 prints colour when the scan has it, else intensity as a grey level.
        if (c.colour) {
            // For row 300 the colour must be 44, 254, 0: 300 - 256 is 44, 254.9 is cut and not
            // rounded to 255, and 300 is divisible by 3.
            ASSERT_EQ(rows[i][3], i % 256);
            ASSERT_EQ(rows[i][4], 254);
            ASSERT_EQ(rows[i][5], i % 3 == 0 ? 0 : 255);
        } else if (c.intensity) {
            for (int k = 3; k < 6; ++k) ASSERT_EQ(rows[i][k], map.intensities[i]) << "row " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Attributes, E57PeerRoundTrip,
                         ::testing::Values(PeerCase{false, false, 3}, PeerCase{true, true, 6},
                                           PeerCase{true, false, 6}, PeerCase{false, true, 6}),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                             // Builds a distinct name for each case, such as IntensityNoColour,
                             // from letters alone, because GoogleTest needs unique names and
                             // accepts no spaces or punctuation like hyphens in them.
                             return std::string(info.param.intensity ? "Intensity" : "NoIntensity") +
                                    (info.param.colour ? "Colour" : "NoColour");
                         });

}  // namespace
}  // namespace zavrin::desktop
