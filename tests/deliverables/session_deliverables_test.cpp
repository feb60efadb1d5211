/*
 * Runs write_deliverable_files on small synthetic sessions and checks which files reach the
 * folder, what the message says and whether the result counts as complete. One builder makes the
 * forty-point job; the parameterised cases vary its georeference, and the problem, cancel and
 * levelling tests change single fields of it. Georeferenced maps are reopened through
 * open_point_stream, so their coordinate system is checked as stored in the file. The last two
 * tests cover how the folder is named and how the residual is read back from "georeference.txt".
 */
#include "deliverables/session_deliverables.hpp"

#include "deliverables_test_support.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace zavrin::desktop {
namespace {

using test::read_text;

// Approximate and TooFewForApproximate share status and residual and differ only in their inlier
// count, which alone decides between "map-approximate.laz" and "map-local.laz".
enum class Georef { Aligned, AlignedSouth, Approximate, TooFewForApproximate, None };

// Starts from the aligned fixture and changes only what sets the kind apart, so a difference in
// the output comes from those fields.
gnss::Georeference georeference_of(Georef kind) {
    gnss::Georeference g = test::aligned_georeference();
    switch (kind) {
    case Georef::Aligned:
        break;
    case Georef::AlignedSouth:
        // Status and residual stay aligned; only the origin moves. Longitude 18.4 gives zone
        // floor((18.4 + 180) / 6) + 1 = 34, and the negative latitude makes it a southern one.
        g.origin_latitude_deg = -33.9;
        g.origin_longitude_deg = 18.4;  // UTM zone 34S
        break;
    case Georef::Approximate:
        g.result.status = gnss::AlignmentStatus::ResidualAbovePolicy;
        // Together with the 9 inliers of the next kind this brackets the limit: at the same 3.8 m
        // residual, 12 are enough for an approximate map and 9 are not.
        g.result.inliers = 12;
        g.result.rms_m = 3.8;
        break;
    case Georef::TooFewForApproximate:
        g.result.status = gnss::AlignmentStatus::ResidualAbovePolicy;
        g.result.inliers = 9;
        g.result.rms_m = 3.8;
        break;
    case Georef::None:
        // Clears the origin as well as the result, so nothing of the aligned fixture remains.
        g = {};
        break;
    }
    return g;
}

// Builds a job without creating its folder; that is left to the writer. Points, intensities, flags
// and times are parallel lists, so each loop turn must add one entry to all four.
DeliverableJob job_in(const std::filesystem::path& folder, Georef kind) {
    DeliverableJob job;
    job.session_path = folder / "site-07.mcap";
    job.folder = folder / "site-07";
    job.qa.alignment = georeference_of(kind);
    for (int i = 0; i < 40; ++i) {
        job.map.map.points.emplace_back(0.2 * i, 1.0 - 0.1 * i, 0.05 * i);
        // The largest value is 3 * 39 = 117, so the cast to a byte loses nothing.
        job.map.map.intensities.push_back(static_cast<std::uint8_t>(3 * i));
        job.map.map.flags.push_back(0);
        // Times run from 0 to 3.9 s, inside the 0 to 4 s that the five poses below cover.
        job.map.times.times.push_back(0.1 * i);
    }
    for (int i = 0; i < 5; ++i) {
        TimedPose pose;
        pose.time = i;
        pose.pose(0, 3) = i;
        job.qa.trajectory.push_back(pose);
    }
    // The report data holds the alignment result in two places; copying it here keeps them in
    // agreement, and must follow the assignment of qa.alignment above.
    job.qa.status.georeference.result = job.qa.alignment.result;
    return job;
}

// A set makes the comparison independent of the order in which the directory is listed, and
// comparing whole sets also catches a stray extra file.
std::set<std::string> files_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

struct KindCase {
    Georef kind;
    std::set<std::string> files;
    const char* message_start;
    const char* georeference_text;  // empty: no "georeference.txt"
    const char* wkt_part;           // in the map's coordinate system; empty: not checked
};

class ProcessedFolder : public testing::TestWithParam<KindCase> {};

// The map's name carries its quality: "map.laz" when aligned, "map-approximate.laz" for a usable
// but poor fit, "map-local.laz" otherwise.
TEST_P(ProcessedFolder, HoldsTheMapNamedByHowWellItIsGeoreferenced) {
    const KindCase& c = GetParam();
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const DeliverableWriteResult result = write_deliverable_files(job_in(scratch.path(), c.kind));
    EXPECT_EQ(result.folder, scratch.path() / "site-07");
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(result.message.rfind(c.message_start, 0), 0u) << result.message;
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(files_in(result.folder), c.files);
    // The text is compared only when the case gives one; whether the file exists is already
    // settled by the set of names.
    if (*c.georeference_text) {
        EXPECT_EQ(read_text(result.folder / "georeference.txt"), c.georeference_text);
    }
    if (*c.wkt_part) {
        // Cases that end in "map-local.laz" leave wkt_part empty, so two names are enough here.
        const std::string map = c.files.contains("map.laz") ? "map.laz" : "map-approximate.laz";
        const auto opened = open_point_stream(result.folder / map, {});
        ASSERT_TRUE(opened.stream) << opened.error;
        EXPECT_NE(opened.stream->crs_wkt().find(c.wkt_part), std::string::npos) << opened.stream->crs_wkt();
        EXPECT_EQ(opened.stream->point_count(), 40u);
    }
}

// "trajectory.csv" is expected only for the aligned kinds; an approximate fit still gets
// "georeference.txt", and a local map gets neither.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ProcessedFolder,
    testing::Values(
        KindCase{
            Georef::Aligned,
            {"map.laz", "georeference.txt", "trajectory.csv", "trajectory.tum", "qa-report.html"},
            "Processed: map.laz, trajectory.csv, trajectory.tum, qa-report.html. ",
            "map_file=map.laz\napproximate=false\nstate=aligned\nrms_residual_m=0.0123\ncorrespondences=37\n",
            "UTM zone 33N"},
        KindCase{Georef::AlignedSouth,
                 {"map.laz", "georeference.txt", "trajectory.csv", "trajectory.tum", "qa-report.html"},
                 "Processed: map.laz, trajectory.csv",
                 "",
                 "UTM zone 34S"},
        KindCase{Georef::Approximate,
                 {"map-approximate.laz", "georeference.txt", "trajectory.tum", "qa-report.html"},
                 "Processed: map-approximate.laz, trajectory.tum, qa-report.html. ",
                 "map_file=map-approximate.laz\napproximate=true\nstate=residual above policy\n"
                 "rms_residual_m=3.8\ncorrespondences=12\n",
                 "UTM zone 33N"},
        KindCase{Georef::TooFewForApproximate,
                 {"map-local.laz", "trajectory.tum", "qa-report.html"},
                 "Processed: map-local.laz, trajectory.tum, qa-report.html. ",
                 "",
                 ""},
        KindCase{
            Georef::None,
            {"map-local.laz", "trajectory.tum", "qa-report.html"},
            "Processed: map-local.laz, trajectory.tum, qa-report.html. Not georeferenced: no accepted fixes "
            "yet (0 fixes seen, 0 accepted, 0 unmatched, 0 used)",
            "",
            ""}));

TEST(ProcessedFolderProblems, AreNamedWhileTheOtherFilesAreStillWritten) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());

    DeliverableJob bad_crs = job_in(scratch.path(), Georef::Aligned);
    // The bad definition costs the map and "georeference.txt", while the trajectories and the
    // report are still written.
    bad_crs.crs_definition = "not a coordinate system";
    DeliverableWriteResult result = write_deliverable_files(bad_crs);
    EXPECT_EQ(result.message.rfind("Processed with problems -- not written: map.laz. ", 0), 0u)
        << result.message;
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(files_in(result.folder),
              (std::set<std::string>{"trajectory.csv", "trajectory.tum", "qa-report.html"}));

    // The parent "empty" does not exist yet, so the writer has to create both levels.
    DeliverableJob empty = job_in(scratch.path() / "empty", Georef::None);
    empty.map = {};
    empty.qa.trajectory.clear();
    result = write_deliverable_files(empty);
    EXPECT_EQ(
        result.message.rfind("Processed with problems -- not written: map-local.laz, trajectory.tum. ", 0),
        0u)
        << result.message;

    // A plain file where the folder should be.
    DeliverableJob blocked = job_in(scratch.path(), Georef::None);
    blocked.folder = scratch.path() / "occupied";
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // writer runs.
    std::ofstream(blocked.folder) << "x";
    result = write_deliverable_files(blocked);
    EXPECT_EQ(result.message, "Processing failed: could not create " + blocked.folder.string());
    EXPECT_FALSE(result.complete);
    // An empty folder path tells the caller that there is no folder to open.
    EXPECT_TRUE(result.folder.empty());
}

TEST(ProcessedFolderCancel, StopsBetweenFilesAndMakesNoFolderWhenAskedFirst) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    for (int allowed : {0, 1}) {
        DeliverableJob job = job_in(scratch.path() / std::to_string(allowed), Georef::None);
        int asked = 0;
        // Answers no for the first "allowed" questions and yes from then on. With 0 the first
        // question already stops the work, before the folder is made; with 1 the folder is made
        // and the second question stops it before the report.
        job.stop_requested = [&] { return asked++ >= allowed; };
        const DeliverableWriteResult result = write_deliverable_files(job);
        EXPECT_EQ(result.message, "Processing cancelled.");
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(std::filesystem::exists(job.folder), allowed > 0);
        if (allowed > 0) {
            EXPECT_FALSE(std::filesystem::exists(job.folder / "qa-report.html"));
        }
    }
}

TEST(ProcessedFolderMessage, AddsTheLevellingSentenceOnlyForATilt) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    DeliverableJob job = job_in(scratch.path(), Georef::None);
    EXPECT_EQ(write_deliverable_files(job).message.find("Levelled"), std::string::npos);
    // 3.456 appears as 3.46 in the message. This second write goes into the folder the first one
    // filled, so existing files must not stop it.
    job.startup_tilt_deg = 3.456;
    const std::string message = write_deliverable_files(job).message;
    EXPECT_NE(message.find(". Levelled: start-up tilt 3.46 deg removed"), std::string::npos) << message;
}

// With an empty exports folder the result lies beside the session file. Only ".mcap" is removed,
// so "site-07.zavrin.mcap" keeps "site-07.zavrin".
TEST(DeliverablesFolder, DropsOnlyTheLastExtensionAndStaysBesideTheSessionWithoutExports) {
    EXPECT_EQ(deliverables_folder("/proj/exports", "/data/site-07.mcap"),
              std::filesystem::path("/proj/exports/site-07"));
    EXPECT_EQ(deliverables_folder("/proj/exports", "/data/site-07.zavrin.mcap"),
              std::filesystem::path("/proj/exports/site-07.zavrin"));
    EXPECT_EQ(deliverables_folder("", "/data/site-07.mcap"), std::filesystem::path("/data/site-07"));
    // A relative session path is resolved, so the folder never depends on where it is used from.
    EXPECT_TRUE(deliverables_folder("", "site-07.mcap").is_absolute());
}

TEST(GeoreferenceFile, ResidualIsReadWhateverTheLineEnding) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    struct Case {
        const char* text;
        double rms;
    };
    // The last line with a readable number wins: "oops" leaves the earlier 0.5 standing, while
    // "0.25 m" replaces it because text after the number is ignored. Without any such line the
    // result is -1, as for a missing file.
    const Case cases[] = {
        {"map_file=map.laz\nrms_residual_m=0.0412\n", 0.0412},
        {"map_file=map.laz\r\nrms_residual_m=0.0412\r\ncorrespondences=3\r\n", 0.0412},
        {"rms_residual_m=0.5\nrms_residual_m=oops\n", 0.5},
        {"rms_residual_m=0.5\nrms_residual_m=0.25 m\n", 0.25},
        {"approximate=true\n", -1.0},
    };
    for (const Case& c : cases) {
        const auto path = scratch.path() / "georeference.txt";
        // Binary mode keeps "\r\n" as written on every platform; opening the stream also truncates
        // the text of the previous case.
        std::ofstream(path, std::ios::binary) << c.text;
        EXPECT_DOUBLE_EQ(read_georeference_rms(path), c.rms) << c.text;
    }
    EXPECT_EQ(read_georeference_rms(scratch.path() / "missing.txt"), -1.0);
}

}  // namespace
}  // namespace zavrin::desktop
