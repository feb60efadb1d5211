/*
 * Follows an image point from one luma image to another with pyramidal Lucas-Kanade. The pyramid
 * builder halves the image repeatedly and stores Scharr gradients for each level; the tracker then
 * refines one displacement from the coarsest level both pyramids share down to full resolution. A
 * coarse level that cannot be used is skipped and the estimate carried on, while the same trouble
 * at level 0 ends the track with a default result. Both pyramids must be built before tracking,
 * and the tracker leaves them unchanged.
 */
#include "slam/lk_tracking.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zavrin::slam {
namespace {

// Binomial weights 1, 4, 6, 4, 1 over 16; they sum to 1, so smoothing keeps the mean brightness of
// a flat area.
constexpr std::array<float, 5> kSmoothing = {1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f,
                                             1.0f / 16.0f};

// Reflects about the edge pixel without repeating it: -1 gives 1, and n gives n - 2. It reflects
// only once, which suffices for the two-pixel reach of smooth_half because the builder halves only
// images at least 31 pixels wide and high.
int mirror(int x, int n) {
    if (x < 0) {
        return -x;
    }
    if (x >= n) {
        return 2 * n - 2 - x;
    }
    return x;
}

// Reuses the image's storage: a frame's buffers are the size of the last frame's, and fresh
// pages for megabytes per frame cost more than the arithmetic.
void resize_zeroed(camera::LumaImage& image, int w, int h) {
    image.width = w;
    image.height = h;
    // assign keeps the capacity already allocated, and the zeros matter: scharr never writes the
    // outermost pixels.
    image.values.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0f);
}

// The 5 x 5 filter is split into a horizontal pass into across and a vertical pass into out, each
// evaluated only at even positions. Pixel j of the result therefore sits on pixel 2j of the
// source, which lets the tracker convert coordinates between levels by powers of two alone.
void smooth_half(const camera::LumaImage& last, camera::LumaImage& across, camera::LumaImage& out) {
    const int w = last.width;
    const int h = last.height;
    const int w2 = (w + 1) / 2;
    const int h2 = (h + 1) / 2;
    resize_zeroed(across, w2, h);
    for (int y = 0; y < h; ++y) {
        const float* row = last.values.data() + static_cast<std::size_t>(y) * w;
        for (int j = 0; j < w2; ++j) {
            float sum = 0.0f;
            for (int t = -2; t <= 2; ++t) {
                sum += kSmoothing[t + 2] * row[mirror(2 * j + t, w)];
            }
            across.values[static_cast<std::size_t>(y) * w2 + j] = sum;
        }
    }
    resize_zeroed(out, w2, h2);
    for (int i = 0; i < h2; ++i) {
        for (int j = 0; j < w2; ++j) {
            float sum = 0.0f;
            for (int t = -2; t <= 2; ++t) {
                sum += kSmoothing[t + 2] *
                       across.values[static_cast<std::size_t>(mirror(2 * i + t, h)) * w2 + j];
            }
            out.values[static_cast<std::size_t>(i) * w2 + j] = sum;
        }
    }
}

// The divisor 32 is the weight sum 16 times the two-pixel baseline, so gradients are in brightness
// per pixel: a ramp rising by 1 per pixel gives (6 + 20 + 6) / 32 = 1.
void scharr(const camera::LumaImage& image, camera::LumaImage& gx, camera::LumaImage& gy) {
    const int w = image.width;
    const int h = image.height;
    resize_zeroed(gx, w, h);
    resize_zeroed(gy, w, h);
    auto at = [&](int x, int y) { return image.values[static_cast<std::size_t>(y) * w + x]; };
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            gx.values[i] =
                (3.0f * (at(x + 1, y - 1) - at(x - 1, y - 1)) + 10.0f * (at(x + 1, y) - at(x - 1, y)) +
                 3.0f * (at(x + 1, y + 1) - at(x - 1, y + 1))) /
                32.0f;
            gy.values[i] =
                (3.0f * (at(x - 1, y + 1) - at(x - 1, y - 1)) + 10.0f * (at(x, y + 1) - at(x, y - 1)) +
                 3.0f * (at(x + 1, y + 1) - at(x + 1, y - 1))) /
                32.0f;
        }
    }
}

// Leaves room for the window, the extra neighbour that bilinear sampling reads, and the zero
// gradient border. With width 640 and r = 10, x may run from 11 to 627: the last sample lies at
// 637 and its neighbour at 638, the last column with a gradient. A NaN position fails the
// comparisons too.
bool inside_border(const camera::LumaImage& image, const Eigen::Vector2d& c, int r) {
    return c.x() >= r + 1 && c.x() <= image.width - r - 3 && c.y() >= r + 1 && c.y() <= image.height - r - 3;
}

}  // namespace

GradientPyramid build_gradient_pyramid(const camera::LumaImage& image, int max_levels) {
    GradientPyramid pyramid;
    camera::LumaImage scratch;
    build_gradient_pyramid_into(image, max_levels, pyramid, scratch);
    return pyramid;
}

void build_gradient_pyramid_into(const camera::LumaImage& image, int max_levels, GradientPyramid& pyramid,
                                 camera::LumaImage& scratch) {
    // Unusable input empties the pyramid instead of leaving the previous frame's levels in it; the
    // tracker then returns at once.
    if (image.values.empty() || max_levels <= 0 ||
        image.values.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        pyramid.levels.clear();
        pyramid.gradient_x.clear();
        pyramid.gradient_y.clear();
        return;
    }
    // Level 0 always counts, however small; further levels must keep both sides at 16 pixels or
    // more. A 640 x 480 image with max_levels 8 gets five levels, the last 40 x 30, because the
    // next would be only 15 high.
    std::size_t count = 1;
    for (int w = image.width, h = image.height; static_cast<int>(count) < max_levels; ++count) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        if (w < 16 || h < 16) {
            break;
        }
    }
    // Levels that already exist keep their buffers through the resize, so a pyramid reused for
    // frames of equal size needs no new image storage.
    pyramid.levels.resize(count);
    pyramid.gradient_x.resize(count);
    pyramid.gradient_y.resize(count);
    pyramid.levels[0].width = image.width;
    pyramid.levels[0].height = image.height;
    pyramid.levels[0].values.assign(image.values.begin(), image.values.end());
    for (std::size_t l = 1; l < count; ++l) {
        smooth_half(pyramid.levels[l - 1], scratch, pyramid.levels[l]);
    }
    for (std::size_t l = 0; l < count; ++l) {
        scharr(pyramid.levels[l], pyramid.gradient_x[l], pyramid.gradient_y[l]);
    }
}

TrackResult track_lucas_kanade(const GradientPyramid& from, const GradientPyramid& to,
                               const Eigen::Vector2d& from_pixel, const Eigen::Vector2d& guess,
                               int half_window, int max_iterations, double epsilon, double min_eigenvalue) {
    const int levels = static_cast<int>(std::min(from.levels.size(), to.levels.size()));
    if (levels == 0 || half_window < 0) {
        return {};
    }
    const int r = half_window;
    const int n = 2 * r + 1;
    const auto samples = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    std::vector<float> templ(samples);
    std::vector<Eigen::Vector2f> grad(samples);
    // d is held in pixels of the level being worked on. With four levels, a guess 16 pixels away
    // starts as 2 pixels at level 3 and doubles on each step down, also when a level is skipped.
    Eigen::Vector2d d = (guess - from_pixel) * std::ldexp(1.0, -(levels - 1));
    for (int level = levels - 1; level >= 0; --level) {
        const auto l = static_cast<std::size_t>(level);
        const Eigen::Vector2d c = from_pixel * std::ldexp(1.0, -level);
        const auto skip_level = [&]() { d *= 2.0; };
        // A window of fixed size covers more of the scene on coarse levels, so a point near the
        // edge may fit only on finer ones: with r = 10, level 3 needs 88 full-resolution pixels on
        // the left.
        if (!inside_border(from.levels[l], c, r)) {
            if (level == 0) {
                return {};
            }
            skip_level();
            continue;
        }
        // Template, gradients and the matrix g come from the first image only, so they are
        // computed once per level and stay fixed while the iterations move the window in the
        // second.
        Eigen::Matrix2d g = Eigen::Matrix2d::Zero();
        std::size_t k = 0;
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx, ++k) {
                const auto x = static_cast<float>(c.x() + dx);
                const auto y = static_cast<float>(c.y() + dy);
                templ[k] = camera::bilinear_sample(from.levels[l], x, y);
                grad[k] = {camera::bilinear_sample(from.gradient_x[l], x, y),
                           camera::bilinear_sample(from.gradient_y[l], x, y)};
                const double gx = grad[k].x();
                const double gy = grad[k].y();
                g(0, 0) += gx * gx;
                g(0, 1) += gx * gy;
                g(1, 1) += gy * gy;
            }
        }
        g(1, 0) = g(0, 1);
        const double trace = g.trace();
        const double det = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0);
        // Smaller eigenvalue of the symmetric matrix g; diagonal entries 4 and 1 give (5 - 3) / 2
        // = 1. The max absorbs a slightly negative rounding result under the root.
        const double lambda = (trace - std::sqrt(std::max(0.0, trace * trace - 4.0 * det))) / 2.0;
        const double tau = level == 0 ? min_eigenvalue : 0.001;
        // Dividing by the sample count makes the threshold independent of the window size. A low
        // value means flat texture or a single edge, where motion along the edge cannot be
        // determined. The negated comparison also rejects NaN.
        if (!(lambda / static_cast<double>(samples) > tau)) {
            if (level == 0) {
                return {};
            }
            skip_level();
            continue;
        }
        const Eigen::Matrix2d g_inverse = Eigen::Matrix2d{{g(1, 1), -g(0, 1)}, {-g(1, 0), g(0, 0)}} / det;
        Eigen::Vector2d delta = Eigen::Vector2d::Zero();
        bool abandoned = false;
        for (int iteration = 0; iteration < max_iterations; ++iteration) {
            // Checked on every iteration, since each step can push the window out of the second
            // image. An abandoned coarse level drops its delta and passes on only the d it started
            // with.
            const Eigen::Vector2d q = c + d + delta;
            if (!inside_border(to.levels[l], q, r)) {
                abandoned = true;
                break;
            }
            Eigen::Vector2d b = Eigen::Vector2d::Zero();
            k = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx, ++k) {
                    const double diff =
                        templ[k] - camera::bilinear_sample(to.levels[l], static_cast<float>(q.x() + dx),
                                                           static_cast<float>(q.y() + dy));
                    b += diff * grad[k].cast<double>();
                }
            }
            // Least-squares step for the remaining brightness difference. Since diff is template
            // minus current window, the step is added. Running out of iterations is not a failure:
            // the delta reached so far is used.
            const Eigen::Vector2d step = g_inverse * b;
            delta += step;
            if (step.norm() < epsilon) {
                break;
            }
        }
        if (abandoned) {
            if (level == 0) {
                return {};
            }
            skip_level();
            continue;
        }
        // Doubling converts the refined displacement to the next finer level; at level 0 it is
        // already in full-resolution pixels.
        d = level > 0 ? Eigen::Vector2d(2.0 * (d + delta)) : Eigen::Vector2d(d + delta);
    }
    return {from_pixel + d, true};
}

}  // namespace zavrin::slam
