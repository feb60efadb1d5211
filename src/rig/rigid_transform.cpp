/*
 * Checks rigid transforms and converts them to and from a line of twelve numbers.
 * parse_rigid_transform lets through only what check_rotation and check_translation accept; those
 * two return an empty string for a good value and otherwise a message starting with the label.
 * Formatting checks nothing, so a caller that needs a readable line has to parse it again.
 */
#include "rig/rigid_transform.hpp"

#include "platform/text_numbers.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zavrin::desktop {
namespace {

constexpr double kOrthonormalTolerance = 1e-6;

std::string labelled(std::string_view label, std::string_view message) {
    std::string text(label);
    text += message;
    return text;
}

}  // namespace

std::string check_rotation(const Eigen::Matrix3d& rotation, std::string_view label) {
    if (!rotation.allFinite()) {
        return labelled(label, " rotation contains a non-finite number");
    }
    // For a rotation, the transpose times the matrix is the identity. Norms are compared squared
    // and relative to the smaller of the two matrices, the identity's squared norm being 3, so the
    // distance may be at most about 1.7e-6. A uniform scale of 1.001 is off by 0.002001 on each
    // diagonal entry and fails.
    const Eigen::Matrix3d gram = rotation.transpose() * rotation;
    const double difference = (gram - Eigen::Matrix3d::Identity()).squaredNorm();
    const double scale = std::min(gram.squaredNorm(), 3.0);
    // Negated so that a NaN, which huge finite entries can produce in the product, is refused too.
    if (!(difference <= kOrthonormalTolerance * kOrthonormalTolerance * scale)) {
        return labelled(label,
                        " rotation is not orthonormal -- it carries scale or shear, which would "
                        "distort every point it is applied to");
    }
    // A mirror such as diag(1, 1, -1) passes the test above. After that test the determinant is
    // close to 1 or -1, so its sign is enough.
    if (rotation.determinant() < 0.0) {
        return labelled(label, " rotation is left-handed (determinant -1) -- it mirrors the scene");
    }
    return {};
}

// An offset exactly at the limit is still within reach. A NaN compares false here, so callers test
// for finite numbers first.
bool beyond_mount_distance(const Eigen::Vector3d& offset) {
    return offset.norm() > kMaxMountDistanceM;
}

std::string check_translation(const Eigen::Vector3d& translation, std::string_view label) {
    if (!translation.allFinite()) {
        return labelled(label, " translation contains a non-finite number");
    }
    if (beyond_mount_distance(translation)) {
        return labelled(label, " translation is " + platform::format_general(translation.norm(), 6) +
                                   " m, further than two sensors on one rig can be (" +
                                   platform::format_general(kMaxMountDistanceM, 6) + " m)");
    }
    return {};
}

std::optional<RigidTransform> parse_rigid_transform(std::string_view text) {
    platform::NumberReader reader(text);
    std::array<double, 12> numbers{};
    for (double& number : numbers) {
        const auto value = reader.next();
        if (!value) {
            return std::nullopt;
        }
        number = *value;
    }
    if (reader.next()) {
        return std::nullopt;
    }
    Eigen::Matrix3d rotation;
    rotation << numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5], numbers[6],
        numbers[7], numbers[8];
    const Eigen::Vector3d translation(numbers[9], numbers[10], numbers[11]);
    if (!check_rotation(rotation, "stored").empty() || !check_translation(translation, "stored").empty()) {
        return std::nullopt;
    }
    // Starting from the identity fills the bottom row, which the two assignments below do not
    // touch.
    RigidTransform transform = RigidTransform::Identity();
    transform.linear() = rotation;
    transform.translation() = translation;
    return transform;
}

std::string format_rigid_transform(const RigidTransform& transform) {
    std::string text;
    const Eigen::Matrix3d rotation = transform.linear();
    const Eigen::Vector3d translation = transform.translation();
    auto append = [&text](double value) {
        if (!text.empty()) {
            text += ' ';
        }
        text += platform::format_general(value, 17);
    };
    // Goes by index, row by row, to match the parser; Eigen stores columns first by default, so
    // copying its memory would write the transpose.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            append(rotation(row, column));
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        append(translation(axis));
    }
    return text;
}

bool is_identity_within(const Eigen::Matrix4d& matrix, double relative_tolerance) {
    // The same relative comparison as in check_rotation, here on a 4x4 matrix, where the
    // identity's squared norm is 4. A NaN in the matrix gives false.
    const double difference = (matrix - Eigen::Matrix4d::Identity()).squaredNorm();
    const double scale = std::min(matrix.squaredNorm(), 4.0);
    return difference <= relative_tolerance * relative_tolerance * scale;
}

}  // namespace zavrin::desktop
