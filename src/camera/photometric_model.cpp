#include "camera/photometric_model.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace zavrin::camera {
namespace {

constexpr double kMinFalloff = 1e-6;
constexpr double kMinReference = 1e-9;

std::array<double, 256> identity_table() {
    std::array<double, 256> table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k] = double(k);
    }
    return table;
}

// The first of the most frequent grey levels of the whole bracket; nothing when no value exists.
std::optional<std::size_t> reference_level(std::span<const BracketSamples> frames) {
    std::array<std::uint64_t, 256> histogram{};
    for (const BracketSamples& frame : frames) {
        for (std::uint8_t value : frame.values) {
            ++histogram[value];
        }
    }
    const auto most = std::max_element(histogram.begin(), histogram.end());
    if (*most == 0) {
        return std::nullopt;
    }
    return std::size_t(most - histogram.begin());
}

}  // namespace

void PhotometricModel::init(const std::array<double, 256>& table, std::uint32_t image_width,
                            std::uint32_t image_height) {
    inverse_response = table;
    vignetting = {1.0, 0.0, 0.0};
    width = image_width;
    height = image_height;
    half_diagonal = std::hypot(double(image_width) * 0.5, double(image_height) * 0.5);
}

void PhotometricModel::set_vignetting(double c0, double c1, double c2) {
    vignetting = {c0, c1, c2};
}

PhotometricModel PhotometricModel::from_gamma(double power, std::uint32_t image_width,
                                              std::uint32_t image_height) {
    std::array<double, 256> table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        table[k] = std::pow(double(k) / 255.0, power);
    }
    PhotometricModel model;
    model.init(table, image_width, image_height);
    return model;
}

PhotometricModel PhotometricModel::linear(std::uint32_t image_width, std::uint32_t image_height) {
    PhotometricModel model;
    model.init(identity_table(), image_width, image_height);
    return model;
}

double PhotometricModel::irradiance(int grey, double u, double v) const {
    const double g = inverse_response[std::size_t(grey & 255)];
    if (!(half_diagonal > 0.0)) {
        return g;
    }
    const double r = std::hypot(u - double(width) * 0.5, v - double(height) * 0.5) / half_diagonal;
    const double r2 = r * r;
    const double falloff = vignetting[0] + vignetting[1] * r2 + vignetting[2] * r2 * r2;
    return falloff > kMinFalloff ? g / falloff : g;
}

std::optional<std::vector<double>> estimate_irradiance(const std::array<double, 256>& response,
                                                       std::span<const BracketSamples> frames,
                                                       std::size_t positions) {
    std::vector<double> numerator(positions, 0.0);
    std::vector<double> denominator(positions, 0.0);
    for (const BracketSamples& frame : frames) {
        for (std::size_t i = 0; i < positions; ++i) {
            numerator[i] += frame.exposure * response[frame.values[i]];
            denominator[i] += frame.exposure * frame.exposure;
        }
    }
    for (std::size_t i = 0; i < positions; ++i) {
        if (!(denominator[i] > 0.0)) {
            return std::nullopt;
        }
        numerator[i] /= denominator[i];
    }
    return numerator;
}

std::optional<std::array<double, 256>> update_inverse_response(std::span<const double> irradiance,
                                                               std::span<const BracketSamples> frames,
                                                               double smoothness) {
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(256, 256);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(256);
    for (const BracketSamples& frame : frames) {
        for (std::size_t i = 0; i < irradiance.size(); ++i) {
            const int k = frame.values[i];
            a(k, k) += 1.0;
            b(k) += irradiance[i] * frame.exposure;
        }
    }
    if (smoothness > 0.0) {
        for (int k = 0; k < 255; ++k) {
            a(k, k) += smoothness;
            a(k + 1, k + 1) += smoothness;
            a(k, k + 1) -= smoothness;
            a(k + 1, k) -= smoothness;
        }
    }
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(a);
    if (!lu.isInvertible()) {
        return std::nullopt;
    }
    const Eigen::VectorXd g = lu.solve(b);
    std::array<double, 256> response{};
    for (int k = 0; k < 256; ++k) {
        response[std::size_t(k)] = g(k);
    }
    return response;
}

std::optional<PhotometricModel> solve_inverse_response(std::span<const BracketSamples> frames,
                                                       std::span<const SamplePosition> positions,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const ResponseSolveOptions& options) {
    const std::size_t count = positions.size();
    if (frames.size() < 2 || count == 0) {
        return std::nullopt;
    }
    for (const BracketSamples& frame : frames) {
        if (frame.values.size() != count || !(frame.exposure > 0.0)) {
            return std::nullopt;
        }
    }
    const std::optional<std::size_t> reference = reference_level(frames);
    if (!reference) {
        return std::nullopt;
    }
    std::array<double, 256> response = identity_table();
    std::optional<std::vector<double>> irradiance = estimate_irradiance(response, frames, count);
    if (!irradiance) {
        return std::nullopt;
    }
    for (std::int64_t pass = 0; pass < options.iterations; ++pass) {
        const std::optional<std::array<double, 256>> updated =
            update_inverse_response(*irradiance, frames, options.smoothness);
        if (!updated) {
            return std::nullopt;
        }
        response = *updated;
        const double scale = response[*reference];
        if (!(std::abs(scale) > kMinReference)) {
            return std::nullopt;
        }
        for (double& g : response) {
            g /= scale;
        }
        irradiance = estimate_irradiance(response, frames, count);
        if (!irradiance) {
            return std::nullopt;
        }
    }
    PhotometricModel model;
    model.init(response, width, height);
    return model;
}

}  // namespace zavrin::camera
