/*
 * Levenberg-Marquardt over rigid poses tied together by relative measurements and optional
 * absolute positions. Each iteration reweights the robust edges, fills a sparse normal matrix and
 * right side from central differences, and retries the solve with more damping until the cost does
 * not rise. The sparsity pattern is fixed up front, so one symbolic analysis can serve the solves
 * and the covariance. The error, the Jacobians and the step share one tangent order, translation
 * then rotation, with increments applied in the pose's own frame; changing it in one place breaks
 * the others.
 */
#include "slam/pose_graph.hpp"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>

namespace zavrin::slam {

namespace {

using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Matrix36 = Eigen::Matrix<double, 3, 6>;
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Solver = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower>;

constexpr double kJacobianStep = 1e-6;
// Added to the diagonal instead of removing rows, so the matrix keeps its size and pattern. A
// right-side entry of 1000 then moves the held coordinate by about 1e-9.
constexpr double kGaugeStiffness = 1e12;
// Each failed attempt raises the damping tenfold, so one iteration can raise it by up to 1e8.
constexpr int kDampingAttempts = 8;

// A pose as rotation and translation; cheaper to compose than a 4 x 4 matrix.
struct Pose {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
};

Pose pose_of(const Eigen::Isometry3d& transform) { return {transform.linear(), transform.translation()}; }

Eigen::Isometry3d isometry_of(const Pose& pose) {
    Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
    transform.linear() = pose.rotation;
    transform.translation() = pose.translation;
    return transform;
}

Eigen::Matrix3d small_rotation(const Eigen::Vector3d& w) {
    const double angle = w.norm();
    // Avoids dividing by a vanishing angle. The first-order form I + [w]x is off by about w^2 / 2,
    // here below 1e-24 and far under double rounding.
    if (angle < 1e-12) {
        Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
        r(0, 1) = -w.z();
        r(0, 2) = w.y();
        r(1, 0) = w.z();
        r(1, 2) = -w.x();
        r(2, 0) = -w.y();
        r(2, 1) = w.x();
        return r;
    }
    return Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
}

// The translation increment is turned by the pose first: for a pose rotated 90 degrees about z, d
// = (1, 0, 0) moves it along world y. The quaternion round trip keeps repeated products from
// drifting away from a true rotation.
Pose perturb(const Pose& pose, const Tangent6& d) {
    Pose out;
    out.translation = pose.rotation * d.head<3>() + pose.translation;
    const Eigen::Matrix3d rotation = pose.rotation * small_rotation(d.tail<3>());
    out.rotation = Eigen::Quaterniond(rotation).normalized().toRotationMatrix();
    return out;
}

// An edge after validation, with the inverse of its measurement kept for the error.
struct KeptEdge {
    // Within the solver both indices are in range and differ, since the input filter drops other
    // edges; the loops index with them unchecked.
    std::size_t from = 0;
    std::size_t to = 0;
    Eigen::Matrix3d measurement_rotation_inverse;
    Eigen::Vector3d measurement_translation;
    Matrix6 information;
    bool robust = false;
};

struct KeptAnchor {
    std::size_t pose = 0;
    Eigen::Vector3d position;
    double weight = 0.0;
};

// Measures what is left after undoing the measurement, in the measurement's own axes. With
// unrotated poses at x = 0 and x = 1.2 and a measured offset of 1, the error is 0.2 in the first
// component.
Tangent6 edge_error(const Pose& from, const Pose& to, const KeptEdge& edge) {
    const Eigen::Matrix3d relative_rotation = from.rotation.transpose() * to.rotation;
    const Eigen::Vector3d relative_translation = from.rotation.transpose() * (to.translation - from.translation);
    Tangent6 error;
    error.head<3>() = edge.measurement_rotation_inverse * (relative_translation - edge.measurement_translation);
    error.tail<3>() = rotation_vector_of(edge.measurement_rotation_inverse * relative_rotation);
    return error;
}

double squared_error(const Pose& from, const Pose& to, const KeptEdge& edge) {
    const Tangent6 e = edge_error(from, to, edge);
    return e.dot(edge.information * e);
}

// The weights are taken as given, so two costs can be compared only if they were computed with the
// same weights.
double graph_cost(const std::vector<Pose>& poses, const std::vector<KeptEdge>& edges,
                  const std::vector<double>& weights, const std::vector<KeptAnchor>& anchors) {
    double cost = 0.0;
    for (std::size_t k = 0; k < edges.size(); ++k) {
        cost += weights[k] * squared_error(poses[edges[k].from], poses[edges[k].to], edges[k]);
    }
    for (const KeptAnchor& anchor : anchors) {
        cost += anchor.weight * (poses[anchor.pose].translation - anchor.position).squaredNorm();
    }
    return cost;
}

// Lower triangle of the 6N x 6N normal matrix with a fixed block pattern, so values can be
// written in place and the symbolic analysis reused for every factorisation of the solve.
class BlockPattern {
public:
    BlockPattern(std::size_t node_count, const std::vector<KeptEdge>& edges) {
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (std::size_t p = 0; p < node_count; ++p) {
            for (int col = 0; col < 6; ++col) {
                for (int row = col; row < 6; ++row) {
                    // The zeros are stored on purpose: they reserve the entry so that values can
                    // later be written without an insertion.
                    triplets.emplace_back(static_cast<int>(6 * p) + row, static_cast<int>(6 * p) + col, 0.0);
                }
            }
        }
        for (const KeptEdge& edge : edges) {
            const auto key = std::minmax(edge.from, edge.to);
            // The key is (larger node, smaller node), which puts the block in the lower triangle.
            // An edge between 1 and 3, in either direction, takes rows 18 to 23 and columns 6 to
            // 11, and parallel edges share that one block.
            if (!offdiagonal_.emplace(std::pair{key.second, key.first}, ColumnOffsets{}).second) continue;
            for (int col = 0; col < 6; ++col) {
                for (int row = 0; row < 6; ++row) {
                    triplets.emplace_back(static_cast<int>(6 * key.second) + row,
                                          static_cast<int>(6 * key.first) + col, 0.0);
                }
            }
        }
        const int size = static_cast<int>(6 * node_count);
        matrix_.resize(size, size);
        matrix_.setFromTriplets(triplets.begin(), triplets.end());
        matrix_.makeCompressed();
        // Offsets are looked up only once the matrix is compressed, because they index its final
        // value array.
        for (auto& [key, offsets] : offdiagonal_) {
            for (std::size_t col = 0; col < 6; ++col) offsets[col] = entryOffset(6 * key.first, 6 * key.second + col);
        }
        diagonal_offsets_.resize(6 * node_count);
        for (std::size_t i = 0; i < 6 * node_count; ++i) diagonal_offsets_[i] = entryOffset(i, i);
    }

    // Values may be changed through this reference, but inserting or removing an entry would
    // invalidate the stored offsets.
    SparseMatrix& matrix() { return matrix_; }
    // Zeroes the values and keeps the structure; Eigen's own setZero() would drop the entries and
    // leave the offsets pointing at nothing.
    void clear() { std::fill_n(matrix_.valuePtr(), matrix_.nonZeros(), 0.0); }

    // Adds M to block (row_node, col_node) of the symmetric matrix; only its lower part is kept.
    void addBlock(std::size_t row_node, std::size_t col_node, const Matrix6& block) {
        double* values = matrix_.valuePtr();
        if (row_node == col_node) {
            for (int col = 0; col < 6; ++col) {
                // A diagonal block's column holds rows col to 5 only, starting at the diagonal
                // entry, so column 2 has four values.
                const std::ptrdiff_t start = diagonal_offsets_[6 * row_node + static_cast<std::size_t>(col)];
                for (int row = col; row < 6; ++row) values[start + (row - col)] += block(row, col);
            }
            return;
        }
        if (row_node < col_node) return;  // the mirrored block carries it
        // Throws std::out_of_range for a node pair that no constructor edge had.
        const ColumnOffsets& offsets = offdiagonal_.at({row_node, col_node});
        for (int col = 0; col < 6; ++col) {
            const std::ptrdiff_t start = offsets[static_cast<std::size_t>(col)];
            for (int row = 0; row < 6; ++row) values[start + row] += block(row, col);
        }
    }

    void addDiagonal(std::size_t index, double value) { matrix_.valuePtr()[diagonal_offsets_[index]] += value; }

private:
    // Position of entry (row, col) in the compressed value array.
    std::ptrdiff_t entryOffset(std::size_t row, std::size_t col) const {
        const int* outer = matrix_.outerIndexPtr();
        const int* inner = matrix_.innerIndexPtr();
        const int* begin = inner + outer[col];
        const int* end = inner + outer[col + 1];
        // Row indices are sorted within a column, so a binary search works. The entry must exist:
        // for an absent one this would give the offset of a neighbour.
        const int* found = std::lower_bound(begin, end, static_cast<int>(row));
        return found - inner;
    }

    // Value-array offset of the first entry of each of a block's six columns; the six rows of a
    // block column are consecutive.
    using ColumnOffsets = std::array<std::ptrdiff_t, 6>;

    SparseMatrix matrix_;
    // Keyed by (row node, column node), the row node being the larger.
    std::map<std::pair<std::size_t, std::size_t>, ColumnOffsets> offdiagonal_;
    std::vector<std::ptrdiff_t> diagonal_offsets_;
};

// A pose moved by +-h along each tangent column, for the central differences. A translation
// column leaves the rotation as it is apart from the re-orthonormalisation, which is the same for
// all of them, so those columns share one rotation and store only their translations.
struct PerturbedPoses {
    Eigen::Matrix3d translated_rotation;                // rotation of every translation-perturbed pose
    std::array<Eigen::Vector3d, 3> translation_plus;    // translation columns, +h
    std::array<Eigen::Vector3d, 3> translation_minus;   // translation columns, -h
    std::array<Pose, 3> rotation_plus;                  // rotation columns, +h
    std::array<Pose, 3> rotation_minus;                 // rotation columns, -h
};

void perturb_for_jacobian(const Pose& pose, PerturbedPoses& out) {
    // The same normalisation as in perturb(), so the shared rotation equals what a
    // translation-only perturbation would produce.
    out.translated_rotation = Eigen::Quaterniond(pose.rotation).normalized().toRotationMatrix();
    for (std::size_t c = 0; c < 3; ++c) {
        // Rotating h times a unit vector just picks a column of the rotation, which saves a full
        // perturb() call.
        const Eigen::Vector3d offset = pose.rotation.col(static_cast<Eigen::Index>(c)) * kJacobianStep;
        out.translation_plus[c] = offset + pose.translation;
        out.translation_minus[c] = -offset + pose.translation;
        Tangent6 h = Tangent6::Zero();
        h[static_cast<Eigen::Index>(3 + c)] = kJacobianStep;
        out.rotation_plus[c] = perturb(pose, h);
        out.rotation_minus[c] = perturb(pose, -h);
    }
}

// Translation part of the edge error for given from/to rotations and translations.
Eigen::Vector3d translation_error(const Eigen::Matrix3d& from_rotation, const Eigen::Vector3d& from_translation,
                                  const Eigen::Vector3d& to_translation, const KeptEdge& edge) {
    // Has to stay equal to the translation half of edge_error, or the Jacobian would describe a
    // different error from the one on the right side.
    return edge.measurement_rotation_inverse *
           (from_rotation.transpose() * (to_translation - from_translation) - edge.measurement_translation);
}

// Holds the normal equations H step = b with H = J^T W J and b = -J^T W e, plus the anchor and
// gauge terms. Both are refilled in place, so one object serves all iterations.
class Linearisation {
public:
    Linearisation(std::size_t node_count, const std::vector<KeptEdge>& edges)
        : pattern(node_count, edges), b(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(6 * node_count))) {}

    // The edges must connect the same node pairs as those given to the constructor, since blocks
    // are found through the fixed pattern.
    void build(const std::vector<Pose>& poses, const std::vector<KeptEdge>& edges, const std::vector<double>& weights,
               const std::vector<KeptAnchor>& anchors) {
        pattern.clear();
        b.setZero();
        perturbed_.resize(poses.size());
        // Done once per pose ahead of the edge loop, because several edges may share a pose.
        for (std::size_t p = 0; p < poses.size(); ++p) perturb_for_jacobian(poses[p], perturbed_[p]);
        constexpr double divisor = 2.0 * kJacobianStep;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const KeptEdge& edge = edges[k];
            const Pose& from = poses[edge.from];
            const Pose& to = poses[edge.to];
            const PerturbedPoses& from_moved = perturbed_[edge.from];
            const PerturbedPoses& to_moved = perturbed_[edge.to];
            Matrix6 ji = Matrix6::Zero();
            Matrix6 jj = Matrix6::Zero();
            // Translation columns: the rotation error is the same at +h and -h, so its rows are 0.
            for (std::size_t c = 0; c < 3; ++c) {
                const auto col = static_cast<Eigen::Index>(c);
                ji.col(col).head<3>() =
                    (translation_error(from_moved.translated_rotation, from_moved.translation_plus[c], to.translation, edge) -
                     translation_error(from_moved.translated_rotation, from_moved.translation_minus[c], to.translation, edge)) /
                    divisor;
                jj.col(col).head<3>() =
                    (translation_error(from.rotation, from.translation, to_moved.translation_plus[c], edge) -
                     translation_error(from.rotation, from.translation, to_moved.translation_minus[c], edge)) /
                    divisor;
                // Turning a pose can change both halves of the error, so these columns need the
                // full six rows.
                ji.col(col + 3) =
                    (edge_error(from_moved.rotation_plus[c], to, edge) - edge_error(from_moved.rotation_minus[c], to, edge)) /
                    divisor;
                jj.col(col + 3) =
                    (edge_error(from, to_moved.rotation_plus[c], edge) - edge_error(from, to_moved.rotation_minus[c], edge)) /
                    divisor;
            }
            const Tangent6 e = edge_error(from, to, edge);
            const Matrix6 w = weights[k] * edge.information;
            const Matrix6 wji = w * ji;
            const Matrix6 wjj = w * jj;
            pattern.addBlock(edge.from, edge.from, ji.transpose() * wji);
            pattern.addBlock(edge.to, edge.to, jj.transpose() * wjj);
            // Both mirrored blocks are offered and addBlock keeps the one below the diagonal: the
            // second for an edge from 1 to 3, the first for one from 3 to 1.
            pattern.addBlock(edge.from, edge.to, ji.transpose() * wjj);
            pattern.addBlock(edge.to, edge.from, jj.transpose() * wji);
            const Tangent6 we = w * e;
            // Subtracting the gradient makes the solution the step itself, to be added without a
            // sign change.
            b.segment<6>(static_cast<Eigen::Index>(6 * edge.from)) -= ji.transpose() * we;
            b.segment<6>(static_cast<Eigen::Index>(6 * edge.to)) -= jj.transpose() * we;
        }
        for (const KeptAnchor& anchor : anchors) {
            const PerturbedPoses& moved = perturbed_[anchor.pose];
            Matrix36 j;
            for (std::size_t c = 0; c < 3; ++c) {
                const auto col = static_cast<Eigen::Index>(c);
                j.col(col) = (moved.translation_plus[c] - moved.translation_minus[c]) / divisor;
                // Comes out as zero, since perturb() with a pure rotation leaves the translation
                // alone; an anchor pulls on position only.
                j.col(col + 3) = (moved.rotation_plus[c].translation - moved.rotation_minus[c].translation) / divisor;
            }
            const Eigen::Vector3d r = poses[anchor.pose].translation - anchor.position;
            pattern.addBlock(anchor.pose, anchor.pose, anchor.weight * j.transpose() * j);
            b.segment<6>(static_cast<Eigen::Index>(6 * anchor.pose)) -= anchor.weight * j.transpose() * r;
        }
        // Gauge: pose 0 is held (only its rotation when anchors fix the position).
        for (std::size_t i = anchors.empty() ? 0 : 3; i < 6; ++i) pattern.addDiagonal(i, kGaugeStiffness);
    }

    BlockPattern pattern;
    Eigen::VectorXd b;

private:
    std::vector<PerturbedPoses> perturbed_;
};

void move_poses(const std::vector<Pose>& poses, const Eigen::VectorXd& step, std::vector<Pose>& out) {
    out.resize(poses.size());
    for (std::size_t p = 0; p < poses.size(); ++p) {
        out[p] = perturb(poses[p], step.segment<6>(static_cast<Eigen::Index>(6 * p)));
    }
}

// Covariance of one node from the undamped normal matrix at the final poses. The pattern and
// its symbolic analysis are those of the solve; only the numeric factorisation is new.
std::optional<Matrix6> pose_covariance(Linearisation& linearisation, Solver& solver, bool analysed,
                                       const std::vector<Pose>& poses, const std::vector<KeptEdge>& edges,
                                       const std::vector<double>& weights, const std::vector<KeptAnchor>& anchors,
                                       std::size_t node) {
    // Rebuilding replaces the damped values of the last attempt, and the poses may have moved
    // since then as well.
    linearisation.build(poses, edges, weights, anchors);
    const SparseMatrix& matrix = linearisation.pattern.matrix();
    // Still needed when the solve loop never completed an analysis, for example with zero
    // iterations allowed.
    if (!analysed) {
        solver.analyzePattern(matrix);
        if (solver.info() != Eigen::Success) return std::nullopt;
    }
    solver.factorize(matrix);
    if (solver.info() != Eigen::Success) return std::nullopt;
    Matrix6 c;
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(matrix.rows());
    for (int col = 0; col < 6; ++col) {
        const Eigen::Index at = static_cast<Eigen::Index>(6 * node) + col;
        // Solving for a unit vector yields one column of the inverse, so six solves give the
        // node's block without forming the whole inverse. Because of the gauge term, a held
        // coordinate shows a variance near 1e-12.
        unit[at] = 1.0;
        const Eigen::VectorXd x = solver.solve(unit);
        unit[at] = 0.0;
        if (solver.info() != Eigen::Success || !x.allFinite()) return std::nullopt;
        c.col(col) = x.segment<6>(static_cast<Eigen::Index>(6 * node));
    }
    if (!c.allFinite() || c.diagonal().minCoeff() < 0.0) return std::nullopt;
    // The six columns are rounded separately, so averaging with the transpose restores exact
    // symmetry.
    return Matrix6(0.5 * (c + c.transpose()));
}

}  // namespace

Eigen::Vector3d rotation_vector_of(const Eigen::Matrix3d& rotation) {
    const Eigen::Quaterniond q = Eigen::Quaterniond(rotation).normalized();
    const Eigen::Vector3d v = q.vec();
    const double s = v.norm();
    if (s == 0.0) return Eigen::Vector3d::Zero();
    // The angle in [0, pi] about the axis of the quaternion's positive-scalar form.
    const double angle = 2.0 * std::atan2(s, std::abs(q.w()));
    // q and -q are the same rotation, and a negative scalar part stands for the long way round.
    // With w = -0.707 and z = 0.707 the angle is 90 degrees and the result is -90 degrees about z.
    return (q.w() < 0.0 ? -angle / s : angle / s) * v;
}

Tangent6 pose_graph_edge_error(const Eigen::Isometry3d& from_pose, const Eigen::Isometry3d& to_pose,
                               const Eigen::Isometry3d& measurement) {
    KeptEdge edge;
    // edge_error reads only the measurement fields, so the indices and the information are left
    // alone here.
    edge.measurement_rotation_inverse = measurement.linear().transpose();
    edge.measurement_translation = measurement.translation();
    return edge_error(pose_of(from_pose), pose_of(to_pose), edge);
}

Eigen::Isometry3d perturb_pose(const Eigen::Isometry3d& pose, const Tangent6& d) {
    return isometry_of(perturb(pose_of(pose), d));
}

// Weight (mu c^2 / (e^2 + mu c^2))^2, near 1 for small errors and falling towards 0 for large
// ones. With width 1 and squared error 1 it is 0.25 at mu = 1 but about 0.98 at mu = 100, so a
// large mu makes the kernel almost quadratic. Input that is not positive where it must be, or is
// NaN, yields full weight.
double gnc_weight(double squared_error, double mu, double width) {
    const double c2 = width * width;
    const double denominator = squared_error + mu * c2;
    if (!(c2 > 0.0) || !(mu > 0.0) || !(denominator > 0.0)) return 1.0;
    const double ratio = mu * c2 / denominator;
    return ratio * ratio;
}

PoseGraphResult optimise_pose_graph(PoseVector& poses, std::span<const PoseGraphEdge> edges,
                                    std::span<const PoseGraphAnchor> anchors, const PoseGraphOptions& options) {
    PoseGraphResult result;
    const std::size_t n = poses.size();

    std::vector<KeptEdge> kept_edges;
    for (const PoseGraphEdge& edge : edges) {
        // A self-edge has no off-diagonal block and is dropped, as are out-of-range indices. The
        // negated trace test also catches NaN.
        if (edge.from >= n || edge.to >= n || edge.from == edge.to || !(edge.information.trace() > 0.0)) continue;
        kept_edges.push_back({static_cast<std::size_t>(edge.from), static_cast<std::size_t>(edge.to),
                              edge.measurement.linear().transpose(), edge.measurement.translation(),
                              edge.information, edge.robust});
    }
    std::vector<KeptAnchor> kept_anchors;
    for (const PoseGraphAnchor& anchor : anchors) {
        if (anchor.pose >= n || !(anchor.weight > 0.0)) continue;
        kept_anchors.push_back({static_cast<std::size_t>(anchor.pose), anchor.position, anchor.weight});
    }
    result.edges_used = kept_edges.size();
    result.anchors_used = kept_anchors.size();
    std::vector<double> weights(kept_edges.size(), 1.0);

    std::vector<Pose> current(n);
    for (std::size_t p = 0; p < n; ++p) current[p] = pose_of(poses[p]);

    // The step must exceed 1 because mu is divided by it; otherwise mu would never come down to 1.
    const bool robust = options.robust_width > 0.0 && options.robust_step > 1.0 &&
                        std::any_of(kept_edges.begin(), kept_edges.end(), [](const KeptEdge& e) { return e.robust; });
    double mu = 1.0;
    if (robust) {
        double largest = 0.0;
        for (const KeptEdge& edge : kept_edges) {
            if (edge.robust) largest = std::max(largest, squared_error(current[edge.from], current[edge.to], edge));
        }
        // Starts the worst robust edge at weight (2/3)^2, about 0.44: a largest squared error of
        // 50 with width 1 gives mu = 100 and 100 / 150 squared.
        mu = std::max(2.0 * largest / (options.robust_width * options.robust_width), 1.0);
    }

    double cost = graph_cost(current, kept_edges, weights, kept_anchors);
    // Taken with all weights at 1, while the final cost of a robust run uses the last weights, so
    // the two are not directly comparable.
    result.initial_cost = cost;
    result.final_cost = cost;
    // Without a usable edge the poses stay untouched, even when anchors were kept, and no
    // covariance is computed.
    if (kept_edges.empty() || n < 2) {
        result.converged = true;
        return result;
    }

    Linearisation linearisation(n, kept_edges);
    Solver solver;
    bool analysed = false;
    Eigen::VectorXd undamped_values;
    Eigen::VectorXd step;
    std::vector<Pose> candidate;
    double lambda = options.initial_damping;
    for (std::int64_t it = 0; it < options.max_iterations; ++it) {
        if (robust) {
            for (std::size_t k = 0; k < kept_edges.size(); ++k) {
                if (!kept_edges[k].robust) continue;
                const KeptEdge& edge = kept_edges[k];
                weights[k] = gnc_weight(squared_error(current[edge.from], current[edge.to], edge), mu,
                                        options.robust_width);
            }
            // New weights mean a new cost function; the old value must not be compared with
            // candidates scored under the new weights.
            cost = graph_cost(current, kept_edges, weights, kept_anchors);
        }
        linearisation.build(current, kept_edges, weights, kept_anchors);
        // Damping is written into the matrix itself, so each attempt first restores these values;
        // otherwise the damping of failed attempts would add up.
        undamped_values = Eigen::Map<const Eigen::VectorXd>(linearisation.pattern.matrix().valuePtr(),
                                                            linearisation.pattern.matrix().nonZeros());

        bool accepted = false;
        bool any_finite_step = false;
        for (int attempt = 0; attempt < kDampingAttempts && !accepted; ++attempt) {
            SparseMatrix& matrix = linearisation.pattern.matrix();
            Eigen::Map<Eigen::VectorXd>(matrix.valuePtr(), matrix.nonZeros()) = undamped_values;
            for (std::size_t i = 0; i < 6 * n; ++i) linearisation.pattern.addDiagonal(i, lambda);
            if (!analysed) {
                solver.analyzePattern(matrix);
                if (solver.info() != Eigen::Success) {
                    lambda *= 10.0;
                    continue;
                }
                analysed = true;
            }
            solver.factorize(matrix);
            if (solver.info() != Eigen::Success) {
                lambda *= 10.0;
                continue;
            }
            step = solver.solve(linearisation.b);
            if (solver.info() != Eigen::Success || !step.allFinite()) {
                lambda *= 10.0;
                continue;
            }
            any_finite_step = true;
            move_poses(current, step, candidate);
            const double candidate_cost = graph_cost(candidate, kept_edges, weights, kept_anchors);
            // Equality counts as success, so a vanishing step at a minimum can still meet the step
            // tolerance. A NaN cost fails the comparison and is rejected.
            if (candidate_cost <= cost) {
                accepted = true;
                current.swap(candidate);
                cost = candidate_cost;
                // The floor keeps the damping above zero, so that multiplying by ten can raise it
                // again.
                lambda = std::max(0.3 * lambda, 1e-12);
                result.iterations = static_cast<std::uint64_t>(it + 1);
                if (step.norm() < options.step_tolerance) result.converged = true;
            } else {
                lambda *= 10.0;
            }
        }
        if (!accepted) {
            if (!any_finite_step) {
                // Numerical failure, not a minimum: say so instead of claiming convergence.
                result.converged = false;
                result.solve_failed = true;
                break;
            }
            result.converged = true;  // no step could lower the cost
        }
        // While mu is above 1, convergence holds only for the current, softer kernel, so the flag
        // is cleared and the next stage begins. At least one iteration at mu = 1 has to run before
        // the loop can end as converged.
        if (robust && mu > 1.0) {
            mu = std::max(mu / options.robust_step, 1.0);
            result.converged = false;
            lambda = std::max(options.initial_damping, lambda);
            continue;
        }
        if (result.converged) break;
    }

    if (robust) {
        for (std::size_t k = 0; k < kept_edges.size(); ++k) {
            // At mu = 1 a weight below 0.5 means a squared error above about 0.41 times the
            // squared width. The weights date from the last reweighting, before the step that
            // followed it.
            if (kept_edges[k].robust && weights[k] < 0.5) ++result.rejected_edges;
        }
    }
    result.final_cost = cost;
    // The caller's poses are written only here; after a failed solve they receive the last
    // accepted state.
    for (std::size_t p = 0; p < n; ++p) poses[p] = isometry_of(current[p]);

    if (options.compute_covariance && options.covariance_pose < n) {
        result.covariance = pose_covariance(linearisation, solver, analysed, current, kept_edges, weights, kept_anchors,
                                            static_cast<std::size_t>(options.covariance_pose));
    }
    return result;
}

}  // namespace zavrin::slam
