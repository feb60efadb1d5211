#include "pointfiles/intensity_column.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

// Each case appends its values and must read every one back bit for bit, held as whole numbers
// (2 bytes a point) or as floats (4) as it names.
TEST(IntensityColumn, ReadsEveryValueBackExactlyAndWidensOnlyForOneThatIsNotAWholeNumber) {
    struct Case {
        std::string name;
        std::vector<float> values;
        bool whole;
    };
    const std::vector<Case> cases{
        {"16-bit values of a LAS file", {0.0f, 1.0f, 1234.0f, 65535.0f}, true},
        {"a fraction widens what came before", {7.0f, 0.5f, 9.0f}, false},
        {"negative zero", {3.0f, -0.0f}, false},
        {"beyond 16 bits", {65536.0f}, false},
        {"negative", {-1.0f}, false},
        {"not a number", {2.0f, std::numeric_limits<float>::quiet_NaN()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IntensityColumn column;
        column.append(std::span<const float>(c.values.data(), 1));
        column.append(std::span<const float>(c.values.data() + 1, c.values.size() - 1));
        EXPECT_EQ(column.whole_numbers(), c.whole);
        EXPECT_EQ(column.bytes_per_point(), c.whole ? 2u : 4u);
        ASSERT_EQ(column.size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(column[i]), std::bit_cast<std::uint32_t>(c.values[i]))
                << "value " << i;
        }
    }
}

// A column filled in place cannot widen: it refuses the value and keeps what its place held.
TEST(IntensityColumn, AColumnFilledInPlaceRefusesAValueItCannotHold) {
    IntensityColumn column;
    column.resize(2);
    EXPECT_TRUE(column.set(1, 300.0f));
    EXPECT_FALSE(column.set(1, 0.25f));
    EXPECT_EQ(column[1], 300.0f);
    IntensityColumn floats{0.25f};
    EXPECT_TRUE(floats.set(0, 0.75f));
    EXPECT_EQ(floats[0], 0.75f);
}

}  // namespace
}  // namespace zavrin::desktop
