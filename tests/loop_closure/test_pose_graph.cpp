// Pose-graph solver: agreement with Ceres on non-robust graphs, robust rejection of a wrong loop,
// gauge handling, validation and failure outcomes.
#include "loop_closure/pose_graph.hpp"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zavrin::slam {
namespace {

using Matrix6 = Eigen::Matrix<double, 6, 6>;

// Applies roll first, then pitch, then yaw, all about fixed axes; the angles are in radians.
Eigen::Isometry3d make_pose(double x, double y, double z, double roll, double pitch, double yaw) {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.linear() = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                     Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                     Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                        .toRotationMatrix();
    pose.translation() = Eigen::Vector3d(x, y, z);
    return pose;
}

// Ground truth around a closed course of a 10 m radius, with gentle roll and pitch.
PoseVector loop_course(int count) {
    // Pose i sits at angle 2 pi i / count and faces along the tangent, hence the extra quarter
    // turn in yaw. The start is not repeated: the last pose stops one step short of pose 0.
    PoseVector poses;
    for (int i = 0; i < count; ++i) {
        const double a = 2.0 * M_PI * i / count;
        poses.push_back(make_pose(10.0 * std::cos(a), 10.0 * std::sin(a), 0.3 * std::sin(3 * a),
                                  0.05 * std::sin(a), 0.03 * std::cos(2 * a), a + M_PI / 2));
    }
    return poses;
}

// Adds Gaussian noise in the pose's own frame. Components 0 to 2 of the tangent are translation
// and 3 to 5 rotation, the same order the information matrices and residuals use.
Eigen::Isometry3d noisy(const Eigen::Isometry3d& pose, std::mt19937& rng, double sigma_t, double sigma_r) {
    std::normal_distribution<double> n(0.0, 1.0);
    Tangent6 d;
    for (int i = 0; i < 3; ++i) d[i] = sigma_t * n(rng);
    for (int i = 3; i < 6; ++i) d[i] = sigma_r * n(rng);
    return perturb_pose(pose, d);
}

// Builds a full information matrix with coupling between axes, so an error in handling
// off-diagonal terms shows up. A matrix times its transpose is symmetric and has no negative
// eigenvalues, whatever the draw.
Matrix6 random_information(std::mt19937& rng, double translation_scale, double rotation_scale) {
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    Matrix6 a = Matrix6::Identity();
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) a(r, c) += u(rng);
    Matrix6 info = a * a.transpose();
    Eigen::Matrix<double, 6, 1> scale;
    scale << translation_scale, translation_scale, translation_scale, rotation_scale, rotation_scale,
        rotation_scale;
    // Scaling from both sides keeps the symmetry and multiplies each diagonal entry by its scale
    // squared: a translation scale of 20 gives values around 400.
    return scale.asDiagonal() * info * scale.asDiagonal();
}

// One test problem. The initial poses are kept as a reference: tests copy them before calling the
// solver, which works in place. Edges and anchors refer to poses by index.
struct Graph {
    PoseVector truth;
    PoseVector initial;
    std::vector<PoseGraphEdge> edges;
    std::vector<PoseGraphAnchor> anchors;
};

// Odometry chain with noisy measurements, chained into drifting initial poses, plus loop edges.
Graph make_graph(int count, std::uint32_t seed, bool robust_loops) {
    // Every draw comes from this one generator, so the seed fixes the whole graph, and adding or
    // reordering draws changes all that follow. The count must be at least 9: with 8, the loop
    // from pose 7 would end at pose 7 itself.
    std::mt19937 rng(seed);
    Graph g;
    g.truth = loop_course(count);
    // Starting exactly at the truth puts the held pose 0 in the right place, so solved poses can
    // be compared with the truth directly.
    g.initial.push_back(g.truth[0]);
    for (int i = 1; i < count; ++i) {
        PoseGraphEdge e;
        e.from = static_cast<std::uint64_t>(i - 1);
        e.to = static_cast<std::uint64_t>(i);
        e.measurement = noisy(g.truth[i - 1].inverse() * g.truth[i], rng, 0.02, 0.005);
        e.information = random_information(rng, 20.0, 100.0);
        g.edges.push_back(e);
        // Chaining the same measurements makes every odometry error zero at the start. The initial
        // cost therefore comes from the loop edges (and from anchors, if a test adds them).
        g.initial.push_back(g.initial.back() * e.measurement);
    }
    for (int from : {0, 3, 7}) {
        PoseGraphEdge e;
        e.from = static_cast<std::uint64_t>(from);
        // Even starts go to the last pose but one and odd starts to the last: with 40 poses the
        // loops are 0 to 38, 3 to 39 and 7 to 39.
        e.to = static_cast<std::uint64_t>(count - 2 + (from % 2));
        e.measurement = noisy(g.truth[e.from].inverse() * g.truth[e.to], rng, 0.01, 0.002);
        e.information = random_information(rng, 10.0, 30.0);
        // The flag is set on loop edges only; no odometry edge is marked robust here.
        e.robust = robust_loops;
        g.edges.push_back(e);
    }
    return g;
}

// --- Independent solver: Ceres with automatic derivatives on the same error and cost. ---

struct CeresEdgeCost {
    // Ceres minimises the squared norm of a residual, so the information has to be folded into it.
    // With information = L L^T, the residual L^T e has squared norm e^T L L^T e, the weighted
    // error. This needs a positive definite matrix.
    CeresEdgeCost(const Eigen::Isometry3d& measurement, const Matrix6& information)
        : measurement_rotation(measurement.linear()), measurement_translation(measurement.translation()) {
        sqrt_information = Eigen::LLT<Matrix6>(information).matrixL().transpose();
    }

    // Computes the error of measurement^-1 * from^-1 * to: its translation as it stands, followed
    // by its rotation vector. It is written out independently of pose_graph_edge_error, so a
    // mistake in one is not mirrored in the other.
    template <typename T>
    bool operator()(const T* ti, const T* qi, const T* tj, const T* qj, T* residual) const {
        using Vec3 = Eigen::Matrix<T, 3, 1>;
        const Eigen::Map<const Vec3> pi(ti), pj(tj);
        // Eigen stores quaternion coefficients as x, y, z, w, so these maps fit blocks passed as
        // coeffs().data().
        const Eigen::Map<const Eigen::Quaternion<T>> ri(qi), rj(qj);
        const Eigen::Quaternion<T> rm(measurement_rotation.cast<T>());
        const Eigen::Quaternion<T> e_rot = rm.conjugate() * ri.conjugate() * rj;
        const Vec3 e_t = rm.conjugate() * (ri.conjugate() * (pj - pi) - measurement_translation.cast<T>());
        // The Ceres rotation helpers expect w first, so the coefficients are reordered; passing
        // Eigen's storage directly would scramble the rotation.
        T wxyz[4] = {e_rot.w(), e_rot.x(), e_rot.y(), e_rot.z()};
        Eigen::Matrix<T, 6, 1> e;
        e.template head<3>() = e_t;
        T aa[3];
        ceres::QuaternionToAngleAxis(wxyz, aa);
        e[3] = aa[0];
        e[4] = aa[1];
        e[5] = aa[2];
        Eigen::Map<Eigen::Matrix<T, 6, 1>> out(residual);
        out = sqrt_information.cast<T>() * e;
        return true;
    }

    Eigen::Matrix3d measurement_rotation;
    Eigen::Vector3d measurement_translation;
    Matrix6 sqrt_information;
};

// Pulls a pose's translation towards a fixed position and leaves its rotation free. The square
// root makes the squared residual weight * distance^2: a weight of 4 doubles each component.
struct CeresAnchorCost {
    template <typename T>
    bool operator()(const T* t, T* residual) const {
        for (int i = 0; i < 3; ++i) residual[i] = T(std::sqrt(weight)) * (t[i] - T(position[i]));
        return true;
    }
    Eigen::Vector3d position;
    double weight;
};

// Solves the same graph from the same initial poses and returns the result, leaving the graph
// unchanged. The robust flag on edges is ignored, so the result is comparable only for graphs
// without robust edges.
PoseVector solve_with_ceres(const Graph& g) {
    const std::size_t n = g.initial.size();
    // Ceres keeps raw pointers into these two vectors, so they must not be resized or destroyed
    // before the solve ends.
    std::vector<Eigen::Vector3d> t(n);
    std::vector<Eigen::Quaterniond> q(n);
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = g.initial[i].translation();
        q[i] = Eigen::Quaterniond(g.initial[i].linear()).normalized();
    }
    ceres::Problem problem;
    for (const PoseGraphEdge& e : g.edges) {
        // The template numbers are 6 residuals, then the sizes of translation and quaternion for
        // each end; they must follow the argument order of the functor. The problem takes
        // ownership of the cost.
        auto* cost = new ceres::AutoDiffCostFunction<CeresEdgeCost, 6, 3, 4, 3, 4>(
            new CeresEdgeCost(e.measurement, e.information));
        // The null loss means a plain squared cost.
        problem.AddResidualBlock(cost, nullptr, t[e.from].data(), q[e.from].coeffs().data(), t[e.to].data(),
                                 q[e.to].coeffs().data());
    }
    for (const PoseGraphAnchor& a : g.anchors) {
        auto* cost =
            new ceres::AutoDiffCostFunction<CeresAnchorCost, 3, 3>(new CeresAnchorCost{a.position, a.weight});
        problem.AddResidualBlock(cost, nullptr, t[a.pose].data());
    }
    // The manifold keeps each quaternion at unit length and gives it three degrees of freedom
    // instead of four. It has to be the Eigen variant because w is stored last. Every pose must
    // already occur in an edge, since Ceres accepts a manifold only for a known block; the
    // odometry chain provides that.
    for (std::size_t i = 0; i < n; ++i)
        problem.SetManifold(q[i].coeffs().data(), new ceres::EigenQuaternionManifold);
    // Same gauge as the solver under test: pose 0 held, only its rotation when anchored.
    problem.SetParameterBlockConstant(q[0].coeffs().data());
    // Without anchors nothing fixes the absolute position, so the translation of pose 0 must be
    // held too. With anchors it stays free, or pose 0 could not follow them.
    if (g.anchors.empty()) problem.SetParameterBlockConstant(t[0].data());

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.max_num_iterations = 200;
    // The tolerances are far below the defaults so that the reference is converged well past the
    // 1e-6 at which the tests compare it.
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-14;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    EXPECT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    PoseVector out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = Eigen::Isometry3d::Identity();
        out[i].linear() = q[i].normalized().toRotationMatrix();
        out[i].translation() = t[i];
    }
    return out;
}

// Returns the largest deviation over all poses, taking translation distance and rotation angle in
// radians together as one number. The second vector must be at least as long as the first; two
// empty ones give 0.
double max_pose_difference(const PoseVector& a, const PoseVector& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, (a[i].translation() - b[i].translation()).norm());
        worst = std::max(worst, rotation_vector_of(a[i].linear().transpose() * b[i].linear()).norm());
    }
    return worst;
}

TEST(PoseGraphAgreesWithCeres, NonRobustGraphWithoutAnchors) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        // No edge is robust here, because the reference minimises the plain squared cost.
        Graph g = make_graph(40, seed, false);
        PoseVector ours = g.initial;
        const PoseGraphResult result = optimise_pose_graph(ours, g.edges, g.anchors, PoseGraphOptions{});
        EXPECT_TRUE(result.converged);
        EXPECT_FALSE(result.solve_failed);
        EXPECT_EQ(result.edges_used, g.edges.size());
        EXPECT_LT(result.final_cost, result.initial_cost);
        const PoseVector reference = solve_with_ceres(g);
        EXPECT_LT(max_pose_difference(ours, reference), 1e-6) << "seed " << seed;
        // The solve actually moved the drifted poses.
        EXPECT_GT(max_pose_difference(g.initial, ours), 1e-3);
    }
}

TEST(PoseGraphAgreesWithCeres, NonRobustGraphWithAnchors) {
    Graph g = make_graph(30, 7, false);
    for (std::uint64_t p : {0ull, 10ull, 20ull, 29ull}) {
        // Each anchor is off the truth by the same vector, so the anchors pull against a pose 0
        // that starts at the truth. Pose 0 is anchored as well, which tests its free translation.
        g.anchors.push_back({p, g.truth[p].translation() + Eigen::Vector3d(0.5, -0.2, 0.1), 4.0});
    }
    PoseVector ours = g.initial;
    const PoseGraphResult result = optimise_pose_graph(ours, g.edges, g.anchors, PoseGraphOptions{});
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(result.anchors_used, 4u);
    EXPECT_LT(max_pose_difference(ours, solve_with_ceres(g)), 1e-6);
}

TEST(PoseGraphRobust, SingleWrongLoopIsRejected) {
    Graph g = make_graph(40, 11, true);
    PoseGraphEdge wrong;
    wrong.from = 5;
    wrong.to = 25;
    // The extra factor puts the loop off by 5 m, the length of (4, -3, 0), and 0.4 rad. At the
    // true poses its weighted squared error is 30 * (25 + 0.16), about 755.
    wrong.measurement = g.truth[5].inverse() * g.truth[25] * make_pose(4.0, -3.0, 0.0, 0, 0, 0.4);
    wrong.information = Matrix6::Identity() * 30.0;
    wrong.robust = true;
    g.edges.push_back(wrong);

    PoseVector robust_poses = g.initial;
    const PoseGraphResult robust = optimise_pose_graph(robust_poses, g.edges, g.anchors, PoseGraphOptions{});
    // Exactly one rejection also means that the three true loops, which are robust too, were kept.
    EXPECT_EQ(robust.rejected_edges, 1u);

    PoseGraphOptions plain;
    // A width of zero switches the weighting off although the edges are still marked robust.
    plain.robust_width = 0.0;
    PoseVector plain_poses = g.initial;
    const PoseGraphResult non_robust = optimise_pose_graph(plain_poses, g.edges, g.anchors, plain);
    EXPECT_EQ(non_robust.rejected_edges, 0u);

    // Without the kernel the wrong loop bends the map; with it the map follows the true loops.
    EXPECT_LT(max_pose_difference(robust_poses, g.truth), 0.25);
    EXPECT_GT(max_pose_difference(plain_poses, g.truth), 2.0 * max_pose_difference(robust_poses, g.truth));
}

// Each case disables the weighting by a different route: no width, a step of 1.0, or no edge
// marked robust. Any one of them must be enough.
TEST(PoseGraphRobust, WeightingOffLeavesAllWeights) {
    struct Case {
        double width;
        double step;
        bool robust_edges;
    };
    for (const Case c : {Case{0.0, 1.4, true}, Case{3.0, 1.0, true}, Case{3.0, 1.4, false}}) {
        Graph g = make_graph(20, 3, c.robust_edges);
        // The last edge is the loop from 7 to 19. Moving it by 3 m gives the kernel something it
        // could reject, so a count of zero means something.
        g.edges.back().measurement = g.edges.back().measurement * make_pose(3, 0, 0, 0, 0, 0);
        PoseGraphOptions options;
        options.robust_width = c.width;
        options.robust_step = c.step;
        PoseVector poses = g.initial;
        EXPECT_EQ(optimise_pose_graph(poses, g.edges, g.anchors, options).rejected_edges, 0u);
    }
}

TEST(PoseGraphGauge, WithoutAnchorsPoseZeroStays) {
    Graph g = make_graph(20, 5, false);
    // Pose 0 is moved away from the truth and from the identity, so a solver that held it at
    // either would be caught. The others are then chained again from it.
    g.initial[0] = make_pose(1, 2, 3, 0.1, 0.2, 0.3);
    for (std::size_t i = 1; i < g.initial.size(); ++i)
        g.initial[i] = g.initial[i - 1] * g.edges[i - 1].measurement;
    // Disturbs one pose in the middle; the last check uses it to prove that the solver moved
    // something while pose 0 stayed.
    g.initial[10] = g.initial[10] * make_pose(0.5, 0, 0, 0, 0, 0.05);
    PoseVector poses = g.initial;
    optimise_pose_graph(poses, g.edges, g.anchors, PoseGraphOptions{});
    EXPECT_LT(max_pose_difference({poses[0]}, {g.initial[0]}), 1e-9);
    EXPECT_GT(max_pose_difference({poses[10]}, {g.initial[10]}), 1e-3);
}

TEST(PoseGraphGauge, WithAnchorsPoseZeroKeepsRotationAndMoves) {
    Graph g = make_graph(20, 5, false);
    // Twenty poses need 19 odometry edges, so this cuts off the three loops. The initial poses
    // then satisfy every remaining edge exactly.
    g.edges.resize(19);  // odometry only
    const Eigen::Vector3d shift(3.0, -2.0, 1.0);
    // All anchors ask for the same shift, so moving the whole chain by it meets edges and anchors
    // with zero cost. That makes the expected answer exact, with no compromise between them.
    for (std::uint64_t p = 0; p < 20; p += 4)
        g.anchors.push_back({p, g.initial[p].translation() + shift, 100.0});
    PoseVector poses = g.initial;
    const PoseGraphResult result = optimise_pose_graph(poses, g.edges, g.anchors, PoseGraphOptions{});
    EXPECT_TRUE(result.converged);
    EXPECT_LT(rotation_vector_of(poses[0].linear().transpose() * g.initial[0].linear()).norm(), 1e-9);
    EXPECT_NEAR((poses[0].translation() - g.initial[0].translation() - shift).norm(), 0.0, 1e-4);
    // Pose 19 has no anchor, the last being at 16, so it can only get the shift through the
    // odometry edges.
    EXPECT_NEAR((poses[19].translation() - g.initial[19].translation() - shift).norm(), 0.0, 1e-4);
}

TEST(PoseGraphSolve, ConsistentGraphIsAcceptedUnchangedInOneIteration) {
    // Exactly representable poses, so every error is exactly zero.
    PoseVector truth;
    // For example i = 9 gives (1, 2, 4.5): i / 4 is an integer division, and halves have no
    // rounding error in binary.
    for (int i = 0; i < 10; ++i) truth.push_back(make_pose(i % 4, i / 4, 0.5 * i, 0, 0, 0));
    std::vector<PoseGraphEdge> edges;
    for (std::uint64_t i = 1; i < 10; ++i)
        edges.push_back({i - 1, i, truth[i - 1].inverse() * truth[i], Matrix6::Identity(), false});
    edges.push_back({0, 9, truth[0].inverse() * truth[9], Matrix6::Identity(), false});
    PoseVector poses = truth;
    const PoseGraphResult result = optimise_pose_graph(poses, edges, {}, PoseGraphOptions{});
    EXPECT_NEAR(result.initial_cost, 0.0, 1e-20);
    EXPECT_TRUE(result.converged);
    // The solver needs one iteration to find that the step is zero; contrast the graph with
    // nothing to solve, which reports none.
    EXPECT_EQ(result.iterations, 1u);
    EXPECT_LT(max_pose_difference(poses, truth), 1e-12);
}

TEST(PoseGraphSolve, ValidationDropsBadEdgesAndAnchors) {
    const PoseVector truth = loop_course(5);
    std::vector<PoseGraphEdge> edges;
    for (std::uint64_t i = 1; i < 5; ++i)
        edges.push_back({i - 1, i, truth[i - 1].inverse() * truth[i], Matrix6::Identity(), false});
    edges.push_back({2, 2, Eigen::Isometry3d::Identity(), Matrix6::Identity(), false});  // self edge
    edges.push_back({1, 5, Eigen::Isometry3d::Identity(), Matrix6::Identity(), false});  // out of range
    edges.push_back({0, 3, Eigen::Isometry3d::Identity(), Matrix6::Zero(), false});      // trace 0
    // The first anchor has no weight and the second names pose 9 of 5; only the third is usable.
    // Bad entries are left out of the counts and do not stop the solve.
    const std::vector<PoseGraphAnchor> anchors{{0, Eigen::Vector3d::Zero(), 0.0},
                                               {9, Eigen::Vector3d::Zero(), 1.0},
                                               {1, truth[1].translation(), 1.0}};
    PoseVector poses = truth;
    const PoseGraphResult result = optimise_pose_graph(poses, edges, anchors, PoseGraphOptions{});
    EXPECT_EQ(result.edges_used, 4u);
    EXPECT_EQ(result.anchors_used, 1u);
}

// A single pose, or poses without any edge or anchor, leaves no cost to reduce. That counts as
// converged, not as a failure.
TEST(PoseGraphSolve, NothingToSolve) {
    PoseVector one{make_pose(1, 0, 0, 0, 0, 0)};
    const PoseGraphResult single = optimise_pose_graph(one, {}, {}, PoseGraphOptions{});
    EXPECT_TRUE(single.converged);
    EXPECT_EQ(single.iterations, 0u);
    PoseVector two{make_pose(0, 0, 0, 0, 0, 0), make_pose(1, 0, 0, 0, 0, 0)};
    EXPECT_TRUE(optimise_pose_graph(two, {}, {}, PoseGraphOptions{}).converged);
}

TEST(PoseGraphSolve, ZeroIterationsReturnsInitialPoses) {
    Graph g = make_graph(10, 9, false);
    PoseGraphOptions options;
    options.max_iterations = 0;
    PoseVector poses = g.initial;
    const PoseGraphResult result = optimise_pose_graph(poses, g.edges, g.anchors, options);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.iterations, 0u);
    // Compared with exactly zero, without a tolerance: the poses must come back untouched.
    EXPECT_EQ(max_pose_difference(poses, g.initial), 0.0);
}

TEST(PoseGraphSolve, NumericalFailureIsReportedAndLeavesPoses) {
    Graph g = make_graph(10, 9, false);
    // The entry is off the diagonal, so the trace stays finite and positive and the edge is not
    // dropped as one with trace 0 would be. The failure then appears in the solve itself.
    g.edges[3].information(0, 1) = std::numeric_limits<double>::infinity();
    PoseVector poses = g.initial;
    const PoseGraphResult result = optimise_pose_graph(poses, g.edges, g.anchors, PoseGraphOptions{});
    EXPECT_TRUE(result.solve_failed);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.iterations, 0u);
    EXPECT_EQ(max_pose_difference(poses, g.initial), 0.0);
}

TEST(PoseGraphSolve, CovarianceOfNewestPoseIsSymmetricAndPositive) {
    Graph g = make_graph(20, 4, false);
    PoseGraphOptions options;
    options.compute_covariance = true;
    options.covariance_pose = 19;
    PoseVector poses = g.initial;
    const PoseGraphResult result = optimise_pose_graph(poses, g.edges, g.anchors, options);
    // An assertion that ends the test, because the next line dereferences the optional.
    ASSERT_TRUE(result.covariance.has_value());
    const Matrix6& c = *result.covariance;
    EXPECT_LT((c - c.transpose()).norm(), 1e-15);
    EXPECT_GT(c.diagonal().minCoeff(), 0.0);
    // The newest pose is less certain than one next to the held pose 0.
    options.covariance_pose = 1;
    // Starts again from the initial poses so that the two runs differ only in the pose whose
    // covariance is asked for.
    PoseVector again = g.initial;
    const PoseGraphResult near = optimise_pose_graph(again, g.edges, g.anchors, options);
    ASSERT_TRUE(near.covariance.has_value());
    EXPECT_GT(c.trace(), near.covariance->trace());
}

// The expected values follow (mu c^2 / (r + mu c^2))^2, where r is already a squared error: r = 9,
// mu = 1, c = 3 gives (9 / 18)^2 = 0.25, and mu = 2 gives (18 / 27)^2 = 4/9. A zero c or mu yields
// weight 1, not the 0 of the formula, and a negative r also yields 1.
TEST(PoseGraphPieces, GncWeightTable) {
    struct Case {
        double r, mu, c, expected;
    };
    for (const Case k :
         {Case{0, 1, 3, 1.0}, Case{9, 1, 3, 0.25}, Case{27, 1, 3, 1.0 / 16}, Case{5, 1, 0, 1.0},
          Case{5, 0, 3, 1.0}, Case{-20, 1, 3, 1.0}, Case{9, 2, 3, 4.0 / 9}}) {
        EXPECT_NEAR(gnc_weight(k.r, k.mu, k.c), k.expected, 1e-15) << k.r << " " << k.mu << " " << k.c;
    }
}

TEST(PoseGraphPieces, EdgeErrorAndPerturbation) {
    const Eigen::Isometry3d a = make_pose(1, 2, 3, 0.1, -0.2, 0.3);
    const Eigen::Isometry3d b = make_pose(-1, 0.5, 2, -0.3, 0.1, 2.9);
    // A measurement equal to the relative pose from a to b gives a zero error.
    EXPECT_LT(pose_graph_edge_error(a, b, a.inverse() * b).norm(), 1e-12);
    Tangent6 d;
    d << 0.1, -0.2, 0.3, 0.01, 0.02, -0.03;
    const Eigen::Isometry3d moved = perturb_pose(a, d);
    // The increment lives in the pose's own frame, so the error from a to moved is d itself.
    EXPECT_LT((pose_graph_edge_error(a, moved, Eigen::Isometry3d::Identity()) - d).norm(), 1e-12);
    // Rotation vectors near a half turn keep the angle in [0, pi].
    const Eigen::Vector3d v =
        rotation_vector_of(Eigen::AngleAxisd(M_PI - 1e-9, Eigen::Vector3d::UnitZ()).toRotationMatrix());
    // So close to pi, R - R^T has entries of only about 2e-9, so an angle or axis taken from that
    // part alone would lose nearly all its precision.
    EXPECT_NEAR(v.norm(), M_PI - 1e-9, 1e-9);
}

// The analytic Jacobians against central differences of the error under perturb_pose, for
// small, large and nearly half-turn rotation errors and a near-identity one.
TEST(PoseGraphPieces, EdgeJacobiansMatchCentralDifferences) {
    struct Case {
        Eigen::Isometry3d from, to, measurement;
    };
    const Eigen::Isometry3d a = make_pose(1, 2, 3, 0.1, -0.2, 0.3);
    const Eigen::Isometry3d b = make_pose(-1, 0.5, 2, -0.3, 0.1, 2.9);
    // The half-turn case stops 0.01 rad short of pi, far more than the difference step, so neither
    // side wraps round and makes the rotation vector jump.
    const Case cases[] = {
        {a, b, a.inverse() * b},                                                   // zero error
        {a, b, make_pose(0.1, 0.2, -0.3, 0.02, 0.01, 0.0) * a.inverse() * b},      // small error
        {a, b, Eigen::Isometry3d::Identity()},                                     // large error
        {a, b, a.inverse() * b * make_pose(0, 0, 0, 0, 0, M_PI - 0.01)},           // nearly a half turn
        {a, a * make_pose(0.5, 0, 0, 0, 0, 1e-5), Eigen::Isometry3d::Identity()},  // tiny rotation
    };
    // A balance of two errors: truncation falls with h^2, while rounding grows as 1 / h to roughly
    // 1e-10 here. Both stay well under the 1e-6 tolerance.
    const double h = 1e-6;
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        const PoseGraphEdgeJacobians j = pose_graph_edge_jacobians(c.from, c.to, c.measurement);
        // The error returned along with the Jacobians must agree with the separate error function,
        // which the differences below are taken from.
        EXPECT_LT((j.error - pose_graph_edge_error(c.from, c.to, c.measurement)).norm(), 1e-12) << n;
        for (int col = 0; col < 6; ++col) {
            Tangent6 d = Tangent6::Zero();
            d[col] = h;
            // The step goes through perturb_pose, in the pose's own frame, because that is how the
            // Jacobian columns are defined. Adding h to the matrix entries would test a different
            // derivative.
            const Tangent6 from_column =
                (pose_graph_edge_error(perturb_pose(c.from, d), c.to, c.measurement) -
                 pose_graph_edge_error(perturb_pose(c.from, -d), c.to, c.measurement)) /
                (2 * h);
            const Tangent6 to_column =
                (pose_graph_edge_error(c.from, perturb_pose(c.to, d), c.measurement) -
                 pose_graph_edge_error(c.from, perturb_pose(c.to, -d), c.measurement)) /
                (2 * h);
            EXPECT_LT((j.from.col(col) - from_column).norm(), 1e-6) << "case " << n << " from column " << col;
            EXPECT_LT((j.to.col(col) - to_column).norm(), 1e-6) << "case " << n << " to column " << col;
        }
    }
}

}  // namespace
}  // namespace zavrin::slam
