#include "loop_closure/pose_graph.hpp"

#include "slam/skew.hpp"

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
using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
// The matrix is handed over already reordered, as its upper triangle, which the simplicial LDLT
// factorises in place without a permuted copy.
using Solver = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Upper, Eigen::NaturalOrdering<int>>;

constexpr double kGaugeStiffness = 1e12;
constexpr int kDampingAttempts = 8;

// A pose as rotation and translation; cheaper to compose than a 4 x 4 matrix.
struct Pose {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
};

Pose pose_of(const Eigen::Isometry3d& transform) {
    return {transform.linear(), transform.translation()};
}

Eigen::Isometry3d isometry_of(const Pose& pose) {
    Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
    transform.linear() = pose.rotation;
    transform.translation() = pose.translation;
    return transform;
}

Eigen::Matrix3d small_rotation(const Eigen::Vector3d& w) {
    const double angle = w.norm();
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

Pose perturb(const Pose& pose, const Tangent6& d) {
    Pose out;
    out.translation = pose.rotation * d.head<3>() + pose.translation;
    const Eigen::Matrix3d rotation = pose.rotation * small_rotation(d.tail<3>());
    out.rotation = Eigen::Quaterniond(rotation).normalized().toRotationMatrix();
    return out;
}

// An edge after validation, with the inverse of its measurement kept for the error.
struct KeptEdge {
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

Tangent6 edge_error(const Pose& from, const Pose& to, const KeptEdge& edge) {
    const Eigen::Matrix3d relative_rotation = from.rotation.transpose() * to.rotation;
    const Eigen::Vector3d relative_translation =
        from.rotation.transpose() * (to.translation - from.translation);
    Tangent6 error;
    error.head<3>() =
        edge.measurement_rotation_inverse * (relative_translation - edge.measurement_translation);
    error.tail<3>() = rotation_vector_of(edge.measurement_rotation_inverse * relative_rotation);
    return error;
}

double squared_error(const Pose& from, const Pose& to, const KeptEdge& edge) {
    const Tangent6 e = edge_error(from, to, edge);
    return e.dot(edge.information * e);
}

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

// Node order of the factorisation: an approximate-minimum-degree ordering of the node graph
// (nodes linked by an edge), so that the six unknowns of a pose stay together and the 6 x 6
// blocks stay dense. Returns the position of each node in the reordered system.
std::vector<int> fill_reducing_node_order(std::size_t node_count, const std::vector<KeptEdge>& edges) {
    std::vector<Eigen::Triplet<double, int>> links;
    links.reserve(node_count + 2 * edges.size());
    for (std::size_t p = 0; p < node_count; ++p)
        links.emplace_back(static_cast<int>(p), static_cast<int>(p), 1.0);
    for (const KeptEdge& edge : edges) {
        links.emplace_back(static_cast<int>(edge.from), static_cast<int>(edge.to), 1.0);
        links.emplace_back(static_cast<int>(edge.to), static_cast<int>(edge.from), 1.0);
    }
    SparseMatrix graph(static_cast<int>(node_count), static_cast<int>(node_count));
    graph.setFromTriplets(links.begin(), links.end());
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> inverse_order;
    Eigen::AMDOrdering<int>()(graph, inverse_order);
    std::vector<int> position(node_count);
    if (inverse_order.size() != static_cast<Eigen::Index>(node_count)) {
        for (std::size_t p = 0; p < node_count; ++p) position[p] = static_cast<int>(p);
        return position;
    }
    // The ordering lists, for each new position, the node that goes there.
    for (std::size_t k = 0; k < node_count; ++k)
        position[static_cast<std::size_t>(inverse_order.indices()[static_cast<Eigen::Index>(k)])] =
            static_cast<int>(k);
    return position;
}

// Upper triangle of the 6N x 6N normal matrix, already in the fill-reducing order, with a fixed
// block pattern: values are written in place, the factorisation needs no permuted copy, and the
// symbolic analysis is reused for every factorisation of the solve. Unknown c of node p sits at
// offset(p) + c.
class BlockPattern {
public:
    BlockPattern(std::size_t node_count, const std::vector<KeptEdge>& edges)
        : position_(fill_reducing_node_order(node_count, edges)) {
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (std::size_t p = 0; p < node_count; ++p) {
            const int at = offset(p);
            for (int col = 0; col < 6; ++col) {
                for (int row = 0; row <= col; ++row) triplets.emplace_back(at + row, at + col, 0.0);
            }
        }
        for (const KeptEdge& edge : edges) {
            const auto [low, high] = std::minmax(position_[edge.from], position_[edge.to]);
            const auto [entry, added] = offdiagonal_.emplace(std::pair{low, high}, ColumnOffsets{});
            edge_blocks_.push_back(&entry->second);
            if (!added) continue;
            for (int col = 0; col < 6; ++col) {
                for (int row = 0; row < 6; ++row) triplets.emplace_back(6 * low + row, 6 * high + col, 0.0);
            }
        }
        const int size = static_cast<int>(6 * node_count);
        matrix_.resize(size, size);
        matrix_.setFromTriplets(triplets.begin(), triplets.end());
        matrix_.makeCompressed();
        for (auto& [key, offsets] : offdiagonal_) {
            for (int col = 0; col < 6; ++col)
                offsets[static_cast<std::size_t>(col)] = entryOffset(6 * key.first, 6 * key.second + col);
        }
        diagonal_offsets_.resize(6 * node_count);
        for (std::size_t p = 0; p < node_count; ++p) {
            for (int c = 0; c < 6; ++c) {
                diagonal_offsets_[6 * p + static_cast<std::size_t>(c)] =
                    entryOffset(offset(p) + c, offset(p) + c);
            }
        }
    }

    SparseMatrix& matrix() { return matrix_; }
    void clear() { std::fill_n(matrix_.valuePtr(), matrix_.nonZeros(), 0.0); }

    // First unknown of a node in the reordered system.
    int offset(std::size_t node) const { return 6 * position_[node]; }

    // Adds M to the diagonal block of a node; only its upper triangle is stored.
    void addDiagonalBlock(std::size_t node, const Matrix6& block) {
        double* values = matrix_.valuePtr();
        // Column c of a diagonal block holds its rows 0..c and ends at entry (c, c).
        for (int col = 0; col < 6; ++col) {
            const std::ptrdiff_t start = diagonal_offsets_[6 * node + static_cast<std::size_t>(col)] - col;
            for (int row = 0; row <= col; ++row) values[start + row] += block(row, col);
        }
    }

    // Adds M to block (from, to) of edge k (and so its transpose to block (to, from)).
    void addEdgeBlock(std::size_t k, std::size_t from, std::size_t to, const Matrix6& block) {
        double* values = matrix_.valuePtr();
        const ColumnOffsets& offsets = *edge_blocks_[k];
        const bool transposed = position_[from] > position_[to];
        for (int col = 0; col < 6; ++col) {
            const std::ptrdiff_t start = offsets[static_cast<std::size_t>(col)];
            for (int row = 0; row < 6; ++row)
                values[start + row] += transposed ? block(col, row) : block(row, col);
        }
    }

    // Adds to diagonal entry c (0..5) of a node.
    void addDiagonal(std::size_t node, int c, double value) {
        matrix_.valuePtr()[diagonal_offsets_[6 * node + static_cast<std::size_t>(c)]] += value;
    }

private:
    // Position of entry (row, col) in the compressed value array.
    std::ptrdiff_t entryOffset(int row, int col) const {
        const int* outer = matrix_.outerIndexPtr();
        const int* inner = matrix_.innerIndexPtr();
        const int* begin = inner + outer[col];
        const int* end = inner + outer[col + 1];
        const int* found = std::lower_bound(begin, end, row);
        return found - inner;
    }

    // Value-array offset of the first entry of each of a block's six columns; the six rows of a
    // block column are consecutive.
    using ColumnOffsets = std::array<std::ptrdiff_t, 6>;

    std::vector<int> position_;
    SparseMatrix matrix_;
    std::map<std::pair<int, int>, ColumnOffsets> offdiagonal_;
    std::vector<const ColumnOffsets*> edge_blocks_;  // the stored block of each edge
    std::vector<std::ptrdiff_t> diagonal_offsets_;   // entry (c, c) of each node's block
};

// Inverse of the right Jacobian of the rotation exponential at phi: the derivative of
// Log(Exp(phi) Exp(w)) with respect to w at w = 0. Written with cot(angle / 2) so that it stays
// finite up to an angle of pi; a series below 1e-3 rad avoids the cancellation near 0.
Eigen::Matrix3d inverse_right_jacobian(const Eigen::Vector3d& phi) {
    const double angle = phi.norm();
    double coefficient;
    if (angle < 1e-3) {
        coefficient = 1.0 / 12.0 + angle * angle / 720.0;
    } else {
        const double half = 0.5 * angle;
        coefficient = 1.0 / (angle * angle) - std::cos(half) / (2.0 * angle * std::sin(half));
    }
    const Eigen::Matrix3d w = skew(phi);
    return Eigen::Matrix3d::Identity() + 0.5 * w + coefficient * (w * w);
}

// Error of an edge and its Jacobians with respect to increments of the two poses, each
// increment applied in the pose's own frame as perturb() does.
struct EdgeLinearisation {
    Tangent6 error;
    Matrix6 from_jacobian;
    Matrix6 to_jacobian;
};

EdgeLinearisation linearise_edge(const Pose& from, const Pose& to, const KeptEdge& edge) {
    const Eigen::Matrix3d& measurement_inverse = edge.measurement_rotation_inverse;
    const Eigen::Matrix3d from_inverse = from.rotation.transpose();
    const Eigen::Vector3d relative_translation = from_inverse * (to.translation - from.translation);
    const Eigen::Matrix3d relative_rotation = from_inverse * to.rotation;
    const Eigen::Matrix3d rotation_error = measurement_inverse * relative_rotation;
    EdgeLinearisation out;
    out.error.head<3>() = measurement_inverse * (relative_translation - edge.measurement_translation);
    out.error.tail<3>() = rotation_vector_of(rotation_error);
    const Eigen::Matrix3d log_jacobian = inverse_right_jacobian(out.error.tail<3>());
    out.from_jacobian.topLeftCorner<3, 3>() = -measurement_inverse;
    out.from_jacobian.topRightCorner<3, 3>() = measurement_inverse * skew(relative_translation);
    out.from_jacobian.bottomLeftCorner<3, 3>().setZero();
    out.from_jacobian.bottomRightCorner<3, 3>() =
        -log_jacobian * rotation_error.transpose() * measurement_inverse;
    out.to_jacobian.topLeftCorner<3, 3>() = measurement_inverse * relative_rotation;
    out.to_jacobian.topRightCorner<3, 3>().setZero();
    out.to_jacobian.bottomLeftCorner<3, 3>().setZero();
    out.to_jacobian.bottomRightCorner<3, 3>() = log_jacobian;
    return out;
}

class Linearisation {
public:
    Linearisation(std::size_t node_count, const std::vector<KeptEdge>& edges)
        : pattern(node_count, edges), b(Eigen::VectorXd::Zero(static_cast<Eigen::Index>(6 * node_count))) {}

    void build(const std::vector<Pose>& poses, const std::vector<KeptEdge>& edges,
               const std::vector<double>& weights, const std::vector<KeptAnchor>& anchors) {
        pattern.clear();
        b.setZero();
        for (std::size_t k = 0; k < edges.size(); ++k) {
            const KeptEdge& edge = edges[k];
            const EdgeLinearisation l = linearise_edge(poses[edge.from], poses[edge.to], edge);
            const Matrix6 w = weights[k] * edge.information;
            const Matrix6 wji = w * l.from_jacobian;
            const Matrix6 wjj = w * l.to_jacobian;
            pattern.addDiagonalBlock(edge.from, l.from_jacobian.transpose() * wji);
            pattern.addDiagonalBlock(edge.to, l.to_jacobian.transpose() * wjj);
            pattern.addEdgeBlock(k, edge.from, edge.to, l.from_jacobian.transpose() * wjj);
            const Tangent6 we = w * l.error;
            b.segment<6>(pattern.offset(edge.from)) -= l.from_jacobian.transpose() * we;
            b.segment<6>(pattern.offset(edge.to)) -= l.to_jacobian.transpose() * we;
        }
        for (const KeptAnchor& anchor : anchors) {
            // The position moves with the translation increment turned by the rotation and not
            // with the rotation increment.
            const Pose& pose = poses[anchor.pose];
            const Eigen::Vector3d r = pose.translation - anchor.position;
            Matrix6 block = Matrix6::Zero();
            block.topLeftCorner<3, 3>() = anchor.weight * Eigen::Matrix3d::Identity();  // R^T R
            pattern.addDiagonalBlock(anchor.pose, block);
            b.segment<3>(pattern.offset(anchor.pose)) -= anchor.weight * pose.rotation.transpose() * r;
        }
        // Gauge: pose 0 is held (only its rotation when anchors fix the position).
        for (int c = anchors.empty() ? 0 : 3; c < 6; ++c) pattern.addDiagonal(0, c, kGaugeStiffness);
    }

    BlockPattern pattern;
    Eigen::VectorXd b;
};

void move_poses(const std::vector<Pose>& poses, const Eigen::VectorXd& step, const BlockPattern& pattern,
                std::vector<Pose>& out) {
    out.resize(poses.size());
    for (std::size_t p = 0; p < poses.size(); ++p) {
        out[p] = perturb(poses[p], step.segment<6>(pattern.offset(p)));
    }
}

// Covariance of one node from the undamped normal matrix at the final poses. The pattern and
// its symbolic analysis are those of the solve; only the numeric factorisation is new.
std::optional<Matrix6> pose_covariance(Linearisation& linearisation, Solver& solver, bool analysed,
                                       const std::vector<Pose>& poses, const std::vector<KeptEdge>& edges,
                                       const std::vector<double>& weights,
                                       const std::vector<KeptAnchor>& anchors, std::size_t node) {
    linearisation.build(poses, edges, weights, anchors);
    const SparseMatrix& matrix = linearisation.pattern.matrix();
    if (!analysed) {
        solver.analyzePattern(matrix);
        if (solver.info() != Eigen::Success) return std::nullopt;
    }
    solver.factorize(matrix);
    if (solver.info() != Eigen::Success) return std::nullopt;
    Matrix6 c;
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(matrix.rows());
    for (int col = 0; col < 6; ++col) {
        const Eigen::Index at = linearisation.pattern.offset(node) + col;
        unit[at] = 1.0;
        const Eigen::VectorXd x = solver.solve(unit);
        unit[at] = 0.0;
        if (solver.info() != Eigen::Success || !x.allFinite()) return std::nullopt;
        c.col(col) = x.segment<6>(linearisation.pattern.offset(node));
    }
    if (!c.allFinite() || c.diagonal().minCoeff() < 0.0) return std::nullopt;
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
    return (q.w() < 0.0 ? -angle / s : angle / s) * v;
}

Tangent6 pose_graph_edge_error(const Eigen::Isometry3d& from_pose, const Eigen::Isometry3d& to_pose,
                               const Eigen::Isometry3d& measurement) {
    KeptEdge edge;
    edge.measurement_rotation_inverse = measurement.linear().transpose();
    edge.measurement_translation = measurement.translation();
    return edge_error(pose_of(from_pose), pose_of(to_pose), edge);
}

PoseGraphEdgeJacobians pose_graph_edge_jacobians(const Eigen::Isometry3d& from_pose,
                                                 const Eigen::Isometry3d& to_pose,
                                                 const Eigen::Isometry3d& measurement) {
    KeptEdge edge;
    edge.measurement_rotation_inverse = measurement.linear().transpose();
    edge.measurement_translation = measurement.translation();
    const EdgeLinearisation l = linearise_edge(pose_of(from_pose), pose_of(to_pose), edge);
    return {l.error, l.from_jacobian, l.to_jacobian};
}

Eigen::Isometry3d perturb_pose(const Eigen::Isometry3d& pose, const Tangent6& d) {
    return isometry_of(perturb(pose_of(pose), d));
}

double gnc_weight(double squared_error, double mu, double width) {
    const double c2 = width * width;
    const double denominator = squared_error + mu * c2;
    if (!(c2 > 0.0) || !(mu > 0.0) || !(denominator > 0.0)) return 1.0;
    const double ratio = mu * c2 / denominator;
    return ratio * ratio;
}

PoseGraphResult optimise_pose_graph(PoseVector& poses, std::span<const PoseGraphEdge> edges,
                                    std::span<const PoseGraphAnchor> anchors,
                                    const PoseGraphOptions& options) {
    PoseGraphResult result;
    const std::size_t n = poses.size();

    std::vector<KeptEdge> kept_edges;
    for (const PoseGraphEdge& edge : edges) {
        if (edge.from >= n || edge.to >= n || edge.from == edge.to || !(edge.information.trace() > 0.0))
            continue;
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

    const bool robust =
        options.robust_width > 0.0 && options.robust_step > 1.0 &&
        std::any_of(kept_edges.begin(), kept_edges.end(), [](const KeptEdge& e) { return e.robust; });
    double mu = 1.0;
    if (robust) {
        double largest = 0.0;
        for (const KeptEdge& edge : kept_edges) {
            if (edge.robust)
                largest = std::max(largest, squared_error(current[edge.from], current[edge.to], edge));
        }
        mu = std::max(2.0 * largest / (options.robust_width * options.robust_width), 1.0);
    }

    double cost = graph_cost(current, kept_edges, weights, kept_anchors);
    result.initial_cost = cost;
    result.final_cost = cost;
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
            cost = graph_cost(current, kept_edges, weights, kept_anchors);
        }
        linearisation.build(current, kept_edges, weights, kept_anchors);
        undamped_values = Eigen::Map<const Eigen::VectorXd>(linearisation.pattern.matrix().valuePtr(),
                                                            linearisation.pattern.matrix().nonZeros());

        bool accepted = false;
        bool any_finite_step = false;
        for (int attempt = 0; attempt < kDampingAttempts && !accepted; ++attempt) {
            SparseMatrix& matrix = linearisation.pattern.matrix();
            Eigen::Map<Eigen::VectorXd>(matrix.valuePtr(), matrix.nonZeros()) = undamped_values;
            for (std::size_t p = 0; p < n; ++p) {
                for (int c = 0; c < 6; ++c) linearisation.pattern.addDiagonal(p, c, lambda);
            }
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
            move_poses(current, step, linearisation.pattern, candidate);
            const double candidate_cost = graph_cost(candidate, kept_edges, weights, kept_anchors);
            if (candidate_cost <= cost) {
                accepted = true;
                current.swap(candidate);
                cost = candidate_cost;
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
            if (kept_edges[k].robust && weights[k] < 0.5) ++result.rejected_edges;
        }
    }
    result.final_cost = cost;
    for (std::size_t p = 0; p < n; ++p) poses[p] = isometry_of(current[p]);

    if (options.compute_covariance && options.covariance_pose < n) {
        result.covariance = pose_covariance(linearisation, solver, analysed, current, kept_edges, weights,
                                            kept_anchors, static_cast<std::size_t>(options.covariance_pose));
    }
    return result;
}

}  // namespace zavrin::slam
