// Hot paths of the odometry: IMU prediction, normal-equation accumulation of a scan's rows, and
// voxel-map insert and query rates. Each group has an in-process baseline to read ratios from.
#include "slam/error_state_filter.hpp"
#include "slam/filter_observation.hpp"
#include "slam/lio_config.hpp"
#include "spatial/voxel_map.hpp"

#include "support/counting_new.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace zavrin::slam {
namespace {

// The phase varies one gyro and one accelerometer axis, so that successive predictions do not
// integrate identical input.
domain::ImuSample imu_sample(std::uint64_t time_ns, double phase) {
    domain::ImuSample s;
    s.device_time_ns = time_ns;
    s.gyro = {0.1 * std::sin(phase), 0.05, -0.2};
    s.accel = {0.3, -0.1 * std::cos(phase), 9.8};
    return s;
}

void BM_Predict(benchmark::State& state) {
    ErrorStateFilter filter(LioConfig{});
    filter.reset(LioState{});
    std::uint64_t t = 0;
    // Read after the filter is set up, so the counter shows only allocations made during the loop.
    // It is a total for the run, not per iteration; 0 means that prediction never touched the
    // heap.
    const long before = testing::allocation_count.load();
    for (auto _ : state) {
        // Time has to advance, or every call after the first would predict over an empty interval.
        // 5,000,000 ns is a 200 Hz sensor.
        t += 5'000'000;
        benchmark::DoNotOptimize(filter.predict(imu_sample(t, static_cast<double>(t) * 1e-9)));
        benchmark::ClobberMemory();
    }
    state.counters["allocations"] = static_cast<double>(testing::allocation_count.load() - before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Predict);

// Baseline: one dense 25 x 25 product, what a naive F P F^T costs twice over.
void BM_Dense25Product(benchmark::State& state) {
    Matrix25d a = Matrix25d::Random();
    Matrix25d b = Matrix25d::Random();
    for (auto _ : state) {
        Matrix25d c = a * b;
        benchmark::DoNotOptimize(c.data());
        // Changes an input by a negligible amount, so the compiler cannot compute the product once
        // and reuse it.
        a(0, 0) += 1e-12;
    }
}
BENCHMARK(BM_Dense25Product);

// The fixed seed gives both accumulation benchmarks identical rows.
std::vector<FilterObservation> scan_rows(std::size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<FilterObservation> rows(n);
    for (FilterObservation& row : rows) {
        // Residuals stay within 0.05, half of the 0.1 both accumulators pass as the Huber
        // threshold, so no row reaches the down-weighted range.
        row.residual = 0.05 * u(rng);
        row.weight = 2500.0;
        // Fills 12 of the 25 columns; the others keep the row's default. An accumulator that knows
        // which columns matter has 144 products per row to form instead of 625.
        for (int i : {0, 1, 2, 6, 7, 8, 17, 18, 19, 20, 21, 22}) {
            row.jacobian[i] = u(rng);
        }
    }
    return rows;
}

void BM_AccumulateNormalEquations(benchmark::State& state) {
    const std::vector<FilterObservation> rows = scan_rows(static_cast<std::size_t>(state.range(0)));
    Matrix25d a;
    Vector25d b;
    for (auto _ : state) {
        accumulate_normal_equations(rows, 0.1, a, b);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AccumulateNormalEquations)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Baseline: the textbook outer product per row.
void BM_AccumulateRowByRow(benchmark::State& state) {
    const std::vector<FilterObservation> rows = scan_rows(static_cast<std::size_t>(state.range(0)));
    Matrix25d a;
    Vector25d b;
    for (auto _ : state) {
        // The sums start from zero in every iteration; otherwise they would keep growing over the
        // run.
        a.setZero();
        b.setZero();
        for (const FilterObservation& row : rows) {
            // The row's own weight times the robust weight, used for both the matrix and the
            // vector so that the two describe the same weighted problem.
            const double e = row.weight * huber_weight(row.residual, 0.1);
            // Updates all 625 entries for each row; noalias writes into the matrix directly,
            // without a temporary.
            a.noalias() += e * row.jacobian * row.jacobian.transpose();
            b += e * row.residual * row.jacobian;
        }
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AccumulateRowByRow)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A street-like scan: ground, two facades and scattered clutter, 100k points.
std::vector<Vector3d> street_points(std::size_t n, unsigned seed) {
    // The same count and seed give the same cloud, which is how the insert benchmark and its
    // append baseline come to work on equal points.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Vector3d> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 100.0 * u(rng) - 50.0;
        const double b = u(rng);
        // Equal shares in turn: of 100,000 points, 25,000 each go to the ground at z = 0, the
        // facades at y = -10 and y = 10 (up to 12 m high), and clutter up to 3 m.
        switch (i % 4) {
        case 0:
            points.emplace_back(a, 20.0 * b - 10.0, 0.0);
            break;
        case 1:
            points.emplace_back(a, -10.0, 12.0 * b);
            break;
        case 2:
            points.emplace_back(a, 10.0, 12.0 * b);
            break;
        default:
            points.emplace_back(a, 20.0 * b - 10.0, 3.0 * u(rng));
            break;
        }
    }
    return points;
}

void BM_VoxelMapInsert(benchmark::State& state) {
    const std::vector<Vector3d> points = street_points(100'000, 2);
    for (auto _ : state) {
        // A new map per iteration, so that each insert starts from empty voxels. Its destruction
        // at the end of the body is timed as well.
        VoxelMap map(0.5, 20);
        map.insertAll(points);
        benchmark::DoNotOptimize(map.point_count);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_VoxelMapInsert)->Unit(benchmark::kMillisecond);

// Baseline for the insert rate: appending the same points to a vector.
void BM_VectorAppend(benchmark::State& state) {
    const std::vector<Vector3d> points = street_points(100'000, 2);
    for (auto _ : state) {
        // Nothing is reserved, so the baseline includes the vector's regrowth.
        std::vector<Vector3d> copy;
        for (const Vector3d& p : points) {
            copy.push_back(p);
        }
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_VectorAppend)->Unit(benchmark::kMillisecond);

// Queries near the map's surfaces but not on its points: each moved by Gaussian noise.
std::vector<Vector3d> jittered(std::vector<Vector3d> points, double sigma, unsigned seed) {
    std::normal_distribution<double> noise(0.0, sigma);
    std::mt19937 rng(seed);
    for (Vector3d& p : points) {
        p += Vector3d(noise(rng), noise(rng), noise(rng));
    }
    return points;
}

// Holds a map and its queries for the query benchmarks. Each registered benchmark has its own
// fixture object and so builds its own map.
class QueryFixture : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        // The library calls SetUp again for each run while it searches for an iteration count. The
        // map being empty marks the first call; without the check the points would be inserted
        // again each time.
        if (map.point_count == 0) {
            map.insertAll(street_points(200'000, 3));
            // Another seed than the map's, so the queries are fresh samples of the same surfaces,
            // moved by 5 cm noise, and not shifted copies of stored points.
            queries = jittered(street_points(10'000, 4), 0.05, 5);
        }
    }
    VoxelMap map{0.5, 20};
    std::vector<Vector3d> queries;
};

BENCHMARK_DEFINE_F(QueryFixture, Nearest)(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        // Walks through the 10,000 queries and wraps round, so successive lookups differ.
        benchmark::DoNotOptimize(map.nearest(queries[i++ % queries.size()], 0.5));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_REGISTER_F(QueryFixture, Nearest);

BENCHMARK_DEFINE_F(QueryFixture, Neighbours5)(benchmark::State& state) {
    std::size_t i = 0;
    Vector3d out[5];
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.neighbours(queries[i++ % queries.size()], 5, 0.4, out));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_REGISTER_F(QueryFixture, Neighbours5);

// Baseline for the query rate: the hash lookup of the query's own voxel alone.
BENCHMARK_DEFINE_F(QueryFixture, SingleVoxelLookup)(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.planeAt(queries[i++ % queries.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_REGISTER_F(QueryFixture, SingleVoxelLookup);

// The neighbour query at the load of indoor mapping: a map of a floor of rooms at the indoor
// profile's 25 cm voxels and 20 points a voxel (about 2 million points, far beyond the caches),
// and the 5 nearest within 20 cm of 200,000 distinct points in no spatial order, so that nearly
// every query misses the caches. Beside it, the walk that looks each cell up as it reaches it,
// the way the map answered before it fetched a batch of cells ahead.
std::vector<Vector3d> floor_of_rooms(std::size_t n, unsigned seed) {
    // Samples a floor of 60 by 60 m with rooms 2.8 m high.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Vector3d> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 60.0 * u(rng);
        const double b = 60.0 * u(rng);
        const double h = 2.8 * u(rng);
        // Snaps a down to a multiple of 4 m: a = 13.7 gives a wall at 12. Walls thus stand every 4
        // m, from 0 to 56.
        const double wall = 4.0 * std::floor(a / 4.0);
        // Five equal shares: floor, ceiling, walls across x, walls across y, furniture.
        switch (i % 5) {
        case 0:
            points.emplace_back(a, b, 0.0);
            break;
        case 1:
            points.emplace_back(a, b, 2.8);
            break;
        case 2:
            points.emplace_back(wall, b, h);
            break;
        case 3:
            // Here b serves as x and the snapped value as y, which gives the walls at right angles
            // to those of the case before.
            points.emplace_back(b, wall, h);
            break;
        default:
            points.emplace_back(a, b, 1.2 * u(rng));  // furniture
            break;
        }
    }
    return points;
}

class IndoorLoadFixture : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        // Guards against refilling, as repeated runs and the five repetitions call SetUp again on
        // the same object.
        if (map.point_count == 0) {
            map.insertAll(floor_of_rooms(3'000'000, 7));
            queries = jittered(floor_of_rooms(200'000, 8), 0.03, 9);
        }
    }
    VoxelMap map{0.25, 20};
    std::vector<Vector3d> queries;
};

// Fills out with up to five points within radius, nearest first, and returns how many; entries
// from that count on are not results. It visits the query's cell and its 26 neighbours, which is
// enough only while the radius is no larger than a voxel: here 0.2 against 0.25.
std::uint64_t cell_by_cell_neighbours(const VoxelMap& map, const Vector3d& q, double radius,
                                      std::array<Vector3d, 5>& out) {
    const std::optional<VoxelKey> key = map.keyOf(q);
    // No key for this query means no cell to search: it returns 0 and leaves out untouched.
    if (!key) {
        return 0;
    }
    // Distance along one axis from a coordinate to a cell, zero inside it. With 0.25 m voxels,
    // index 4 spans 1.0 to 1.25: 0.9 gives 0.1, 1.1 gives 0 and 1.4 gives 0.15.
    const auto gap = [&](double coordinate, std::int64_t index) {
        const double low = static_cast<double>(index) * map.voxel_size;
        const double high = static_cast<double>(index + 1) * map.voxel_size;
        return coordinate < low ? low - coordinate : (coordinate > high ? coordinate - high : 0.0);
    };
    // The squared distance a point may not exceed: the radius at first, later that of the fifth
    // neighbour. All comparisons are between squares, so no roots are needed.
    double best = radius * radius;
    std::uint64_t found = 0;
    std::array<double, 5> distances{};
    const auto visit = [&](const VoxelKey& cell) {
        const double gx = gap(q.x(), cell.x);
        const double gy = gap(q.y(), cell.y);
        const double gz = gap(q.z(), cell.z);
        // The gaps give the least distance any point in the cell can have, so a cell beyond the
        // bound is skipped before its hash lookup.
        if (gx * gx + gy * gy + gz * gz > best) {
            return;
        }
        const Voxel* voxel = map.voxelAt(cell);
        if (voxel == nullptr) {
            return;
        }
        for (const Vector3d& p : voxel->points) {
            const double e = (p - q).squaredNorm();
            if (e > best) {
                continue;
            }
            // Insertion into a sorted list. Once five are held it starts at the last slot, so the
            // farthest drops out: with 1, 2, 3, 4, 5 held, a new 2.5 shifts 4 and 3 along and
            // leaves 1, 2, 2.5, 3, 4.
            std::uint64_t position = std::min<std::uint64_t>(found, 4);
            while (position > 0 && distances[position - 1] > e) {
                out[position] = out[position - 1];
                distances[position] = distances[position - 1];
                --position;
            }
            out[position] = p;
            distances[position] = e;
            found = std::min<std::uint64_t>(found + 1, 5);
            // The bound may shrink only when all five slots are taken; before that, any point
            // within the radius still has a place.
            if (found == 5) {
                best = distances[4];
            }
        }
    };
    // The query's own cell goes first, as close points there shrink the bound early and let more
    // neighbours be skipped.
    visit(*key);
    for (std::int64_t x = key->x - 1; x <= key->x + 1; ++x) {
        for (std::int64_t y = key->y - 1; y <= key->y + 1; ++y) {
            for (std::int64_t z = key->z - 1; z <= key->z + 1; ++z) {
                // The centre cell has been visited already; a second visit would enter its points
                // twice.
                if (!(VoxelKey{x, y, z} == *key)) {
                    visit(VoxelKey{x, y, z});
                }
            }
        }
    }
    return found;
}

BENCHMARK_DEFINE_F(IndoorLoadFixture, Neighbours5)(benchmark::State& state) {
    std::size_t i = 0;
    Vector3d out[5];
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.neighbours(queries[i++ % queries.size()], 5, 0.2, out));
    }
    state.SetItemsProcessed(state.iterations());
}
// Five repetitions, of which only the aggregates are printed, so that the comparison with the
// cell-by-cell walk does not rest on a single run.
BENCHMARK_REGISTER_F(IndoorLoadFixture, Neighbours5)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_DEFINE_F(IndoorLoadFixture, Neighbours5CellByCell)(benchmark::State& state) {
    std::size_t i = 0;
    std::array<Vector3d, 5> out;
    for (auto _ : state) {
        // Same seeds, neighbour count and radius as Neighbours5 above, so the two times differ by
        // the way the cells are walked and not by the data.
        benchmark::DoNotOptimize(cell_by_cell_neighbours(map, queries[i++ % queries.size()], 0.2, out));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_REGISTER_F(IndoorLoadFixture, Neighbours5CellByCell)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zavrin::slam
