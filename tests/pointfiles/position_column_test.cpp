/*
 * Checks that a column of positions gives back what was put in, bit for bit, while holding it as
 * grid integers, floats or doubles. A column from packed_for is filled by append and may move to a
 * wider form when a position does not fit; one from on_grid is resized first and filled by set,
 * which refuses such a position instead. The last test feeds a column from a LAS stream chunk by
 * chunk, beside a plain vector for comparison.
 */
#include "pointfiles/position_column.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "synthetic_las.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

// Compares bit patterns because == would take 0.0 and -0.0 for equal.
bool same_bits(const Vec3d& a, const Vec3d& b) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (std::bit_cast<std::uint64_t>(a[axis]) != std::bit_cast<std::uint64_t>(b[axis])) return false;
    }
    return true;
}

// The rounded double made here is what the column must reproduce. On survey_mm, x = 123'457 gives
// 123.457 + 500'000, about 500'123.457.
Vec3d on_grid(const CoordinateGrid& grid, std::int32_t x, std::int32_t y, std::int32_t z) {
    return {x * grid.scale[0] + grid.offset[0], y * grid.scale[1] + grid.offset[1],
            z * grid.scale[2] + grid.offset[2]};
}

// Near 500'000 neighbouring floats are 0.03125 apart, so millimetres at this offset do not fit in
// floats and need the grid's integers or doubles.
constexpr CoordinateGrid survey_mm{{0.001, 0.001, 0.001}, {500'000.0, 5'400'000.0, 0.0}};
constexpr CoordinateGrid survey_tenth_mm{{0.0001, 0.0001, 0.0001}, {300'000.0, 6'700'000.0, -50.0}};
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// Each case appends its positions to a column made for its grid (or none) and must read every
// one back bit for bit, in the form and size a point it names.
TEST(PositionColumn, ReadsEveryPositionBackExactlyInTheSmallestFormThatHoldsThem) {
    struct Case {
        std::string name;
        std::optional<CoordinateGrid> grid;
        std::vector<Vec3d> positions;
        PositionColumn::Form form;
    };
    // In the too-fine grid, doubles near 1e7 are about 1.9e-9 apart, wider than the 1e-9 step, so
    // neighbouring integers can give the same position. Its values are whole numbers below 2^24,
    // which floats hold exactly. The off-grid case sits half a step between two millimetres.
    const std::vector<Case> cases{
        {"millimetre survey grid, its extremes included",
         survey_mm,
         {on_grid(survey_mm, 0, 0, 0), on_grid(survey_mm, 1'999'999, 1'999'999, 140'000),
          on_grid(survey_mm, int_min, int_max, -1), on_grid(survey_mm, 123'457, 7, int_max)},
         PositionColumn::Form::Grid},
        {"tenth of a millimetre grid",
         survey_tenth_mm,
         {on_grid(survey_tenth_mm, 19'999'999, -3, 12'345), on_grid(survey_tenth_mm, -1, 1, 0)},
         PositionColumn::Form::Grid},
        {"single floats of a file without a grid",
         std::nullopt,
         {{1999.5f, 0.125f, -80.25f}, {static_cast<float>(1234.567), 3.0e-8f, 1.0e30f}},
         PositionColumn::Form::Floats},
        {"a double no float holds widens what came before",
         std::nullopt,
         {{1.5, 2.5, 3.5}, {500'000.123456789, 5'400'000.987654321, 99.0001}, {7.0, 8.0, 9.0}},
         PositionColumn::Form::Doubles},
        {"a position off the grid widens the column",
         survey_mm,
         {on_grid(survey_mm, 10, 20, 30), {500'000.0005, 5'400'000.0, 0.0}, on_grid(survey_mm, 1, 2, 3)},
         PositionColumn::Form::Doubles},
        {"a grid too fine for its offset to tell its integers apart",
         CoordinateGrid{{1e-9, 1e-9, 1e-9}, {1e7, 1e7, 1e7}},
         {{1e7, 1e7, 1e7}, {1e7 + 1.0, 1e7, 1e7 - 2.0}},
         PositionColumn::Form::Floats},
        {"not a number",
         survey_mm,
         {on_grid(survey_mm, 1, 1, 1), {std::nan(""), 0.0, 0.0}},
         PositionColumn::Form::Doubles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionColumn column = PositionColumn::packed_for(c.grid);
        column.append(c.positions);
        EXPECT_EQ(column.form(), c.form);
        // Three 8-byte doubles make 24 bytes; three 4-byte integers or floats make 12.
        EXPECT_EQ(column.bytes_per_point(), c.form == PositionColumn::Form::Doubles ? 24u : 12u);
        ASSERT_EQ(column.size(), c.positions.size());
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            const Vec3d got = column[i];
            // A NaN has to come back as a NaN, but its bits are not compared.
            if (std::isnan(c.positions[i][0])) {
                EXPECT_TRUE(std::isnan(got[0]));
                continue;
            }
            EXPECT_TRUE(same_bits(got, c.positions[i])) << "position " << i;
        }
    }
}

// A column filled in place cannot widen: it refuses the position and keeps what its place held.
TEST(PositionColumn, AColumnFilledInPlaceRefusesAPositionOffItsGrid) {
    PositionColumn column = PositionColumn::on_grid(survey_mm);
    ASSERT_EQ(column.form(), PositionColumn::Form::Grid);
    // set writes to a place that already exists, so the size comes first.
    column.resize(2);
    const Vec3d first = on_grid(survey_mm, 5, 6, 7);
    EXPECT_TRUE(column.set(1, first));
    // 0.0004 is four tenths of a millimetre step, so no integer of the grid gives this x.
    EXPECT_FALSE(column.set(1, {500'000.0004, 5'400'000.0, 0.0}));
    EXPECT_TRUE(same_bits(column[1], first));
    // Without a grid a column filled in place starts as doubles, since it could not widen from
    // floats later.
    EXPECT_EQ(PositionColumn::on_grid(std::nullopt).form(), PositionColumn::Form::Doubles);
}

// The LAS reader names the grid its coordinates lie on, so that a cloud read from it is held
// as the file's integers and reads back as the reader gave it.
TEST(PositionColumn, HoldsALasFileOnTheGridItsReaderNames) {
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / "position_column_grid.las";
    ASSERT_TRUE(testing::write_synthetic_las(file, 50'000, 3, false));
    PointStreamOpenResult opened = open_point_stream(file, PointStreamLimits{});
    ASSERT_TRUE(opened.stream) << opened.error;
    PositionColumn column = PositionColumn::packed_for(opened.stream->coordinate_grid());
    std::vector<Vec3d> read;
    PointChunk chunk;
    // The end of the file is a successful read that yields no positions; a false return is a
    // failure, not the end.
    for (;;) {
        chunk.clear();
        ASSERT_TRUE(opened.stream->read_chunk(chunk, 8192));
        if (chunk.positions.empty()) break;
        column.append(chunk.positions);
        read.insert(read.end(), chunk.positions.begin(), chunk.positions.end());
    }
    EXPECT_EQ(column.form(), PositionColumn::Form::Grid);
    ASSERT_EQ(column.size(), read.size());
    std::size_t differing = 0;
    // Counts the mismatches, so that a fault across the whole cloud reports one number and not a
    // message for each point.
    for (std::size_t i = 0; i < read.size(); ++i) differing += same_bits(column[i], read[i]) ? 0 : 1;
    EXPECT_EQ(differing, 0u);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace zavrin::desktop
