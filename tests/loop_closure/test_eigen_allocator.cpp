// Eigen's aligned allocation against the plain allocator: the solver's Eigen code is linked with
// the prebuilt static Ceres, whose copies of Eigen's inline allocation functions and templates
// were compiled with malloc/free, and the linker keeps one copy of each. A block one copy
// allocates may be released by the other, so ours must pair with malloc/free in every build.
#include <gtest/gtest.h>
#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Below Eigen's stack-allocation limit, just above it, and large enough to come from mmap.
class EigenAllocator : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EigenAllocator, ReleasesWhatMallocHandedOut) {
    void* block = std::malloc(GetParam());
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xa5, GetParam());
    Eigen::internal::aligned_free(block);
}

TEST_P(EigenAllocator, HandsOutWhatFreeReleases) {
    void* block = Eigen::internal::aligned_malloc(GetParam());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % EIGEN_DEFAULT_ALIGN_BYTES, 0u);
    std::memset(block, 0x5a, GetParam());
    std::free(block);
}

TEST_P(EigenAllocator, GrowsWhatMallocHandedOut) {
    void* block = std::malloc(GetParam());
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x3c, GetParam());
    block = Eigen::internal::aligned_realloc(block, 2 * GetParam(), GetParam());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(block)[GetParam() - 1], 0x3c);
    std::free(block);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EigenAllocator,
                         ::testing::Values(std::size_t{48}, std::size_t{4096}, std::size_t{160 * 1024},
                                           std::size_t{4 * 1024 * 1024}));

}  // namespace
