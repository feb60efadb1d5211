/*
 * Checks that a cloud's unit, coordinate system and markers survive a trip through a small text
 * file. The fixture gives a scratch folder, where tests write the file as raw text or with
 * write_annotation and read it back with read_annotation. The percent coding that keeps a name
 * with spaces in one field of a marker line is also checked alone, as is the path the file lives
 * under.
 */
#include "cloud_edit/cloud_annotation.hpp"
#include "memory_point_source.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zavrin::desktop {
namespace {

class Annotation : public ::testing::Test {
protected:
    void SetUp() override { dir = testing::make_scratch_dir("annotation"); }
    void TearDown() override {
        // A test may leave the folder read-only when an assertion ends it early; without write
        // permission its entries could not be removed.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(Annotation, MissingFileIsEmpty) {
    const CloudAnnotation a = read_annotation(dir / "nothing.txt");
    EXPECT_TRUE(a.unit.empty());
    EXPECT_TRUE(a.coordinate_system.empty());
    EXPECT_TRUE(a.markers.empty());
}

TEST_F(Annotation, ReadsTheLinesAsWritten) {
    // Two of the marker lines count: the one with only four fields is dropped like the bogus line,
    // and words after the fifth field are ignored.
    testing::write_text_file(dir / "annotation.txt",
                             "unit=  metres   \r\ncrs=EPSG:25832\nmarker=1.5 -2 3e+20 Tree%201 %00\n"
                             "marker=1 2 3 four\nbogus\nmarker=1 2 3 a b extra words\n");
    const CloudAnnotation a = read_annotation(dir / "annotation.txt");
    EXPECT_EQ(a.unit, "metres");
    EXPECT_EQ(a.coordinate_system, "EPSG:25832");
    ASSERT_EQ(a.markers.size(), 2u);
    EXPECT_EQ(a.markers[0].name, "Tree 1");
    EXPECT_EQ(a.markers[0].note, "");
    EXPECT_DOUBLE_EQ(a.markers[0].z, 3e20);
    EXPECT_EQ(a.markers[1].name, "a");
}

TEST_F(Annotation, RoundTripKeepsNamesAndCleansTexts) {
    CloudAnnotation a;
    a.unit = "m\tet\nres";
    a.coordinate_system = std::string(600, 'W');
    a.markers.push_back({"with space % and caf\xC3\xA9", "", 0.1, -1e-30, 12345.678});
    // An empty name is written as %00, so it still fills its field and the note is not read in its
    // place.
    a.markers.push_back({"", "note", 1, 2, 3});
    ASSERT_TRUE(write_annotation(dir / "sub" / "annotation.txt", a));
    const CloudAnnotation b = read_annotation(dir / "sub" / "annotation.txt");
    EXPECT_EQ(b.unit, "metres");
    // A coordinate-system definition is never cut short.
    EXPECT_EQ(b.coordinate_system.size(), 600u);
    EXPECT_EQ(b.markers, a.markers);
    EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "annotation.txt.writing"));
}

TEST_F(Annotation, UnitIsCutAt512Bytes) {
    EXPECT_EQ(clean_annotation_text(std::string(600, 'u')).size(), 512u);
}

TEST(PercentCoding, Tokens) {
    // An escape cut short, here a percent sign with one digit, stays as it is.
    EXPECT_EQ(percent_decode("100%2"), "100%2");
    EXPECT_EQ(percent_decode("50%25"), "50%");
    EXPECT_EQ(percent_decode("%00"), "");
    EXPECT_EQ(percent_decode("%4a%4A"), "JJ");
    EXPECT_EQ(percent_encode(""), "%00");
    EXPECT_EQ(percent_encode("a b%~"), "a%20b%25~");
}

// A long survey keeps every marker it wrote, however many lines the file grows to.
TEST_F(Annotation, EveryWrittenMarkerIsReadBack) {
    CloudAnnotation a;
    a.unit = "m";
    a.coordinate_system = "EPSG:25832";
    for (int i = 0; i < 5000; ++i) a.markers.push_back({"m" + std::to_string(i), "", 1.0 * i, 2, 3});
    ASSERT_TRUE(write_annotation(dir / "annotation.txt", a));
    const CloudAnnotation b = read_annotation(dir / "annotation.txt");
    ASSERT_EQ(b.markers.size(), 5000u);
    EXPECT_EQ(b.markers.back().name, "m4999");
    EXPECT_EQ(b.coordinate_system, "EPSG:25832");
}

TEST_F(Annotation, FailedWriteLeavesTheOldFile) {
    // Root may write in spite of the permission bits, so the write would succeed and prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    CloudAnnotation old;
    old.unit = "feet";
    ASSERT_TRUE(write_annotation(dir / "annotation.txt", old));
    // Without write permission on the folder no new file can be created in it, while the old one
    // stays readable.
    std::filesystem::permissions(dir,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    CloudAnnotation next;
    next.unit = "metres";
    EXPECT_FALSE(write_annotation(dir / "annotation.txt", next));
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    EXPECT_EQ(read_annotation(dir / "annotation.txt").unit, "feet");
}

TEST(AnnotationPath, LivesInTheCacheFolder) {
    EXPECT_EQ(annotation_path("/root", "/a/scan.laz").filename(), "annotation.txt");
    EXPECT_EQ(annotation_path("/root", "/a/scan.laz").parent_path().filename().string().substr(0, 5),
              "scan-");
}

}  // namespace
}  // namespace zavrin::desktop
