/*
 * Coarsens the preview voxel while a lag above 2 s lasts and refines it once the lag has stayed
 * below 0.5 s, timing both with over_since and under_since. A lag in between clears both timers,
 * so the step holds.
 */
#include "mapping/preview_fidelity.hpp"

#include <cmath>

namespace zavrin::desktop {

double PreviewFidelity::voxelSize() const {
    return base_voxel * std::pow(1.5, step);
}

double PreviewFidelity::update(double lag_s, double now_s) {
    if (frozen) {
        return voxelSize();
    }
    if (lag_s > 2.0) {
        under_since = -1.0;
        if (over_since < 0.0) {
            over_since = now_s;
        } else if (now_s - over_since >= 3.0) {
            // Restarting the timer makes each further step wait another 3 s. From a base of 0.2 m
            // the steps give 0.3, 0.45 and 0.675 m.
            over_since = now_s;
            if (step < 3) {
                ++step;
            } else if (lag_s > 60.0) {
                // Once frozen, update() ignores the lag until reset().
                frozen = true;
            }
        }
        return voxelSize();
    }
    over_since = -1.0;
    if (lag_s >= 0.5) {
        under_since = -1.0;
    } else if (step > 0) {
        if (under_since < 0.0) {
            under_since = now_s;
        } else if (now_s - under_since >= 10.0) {
            // Refining is slower than coarsening, at 10 s a step, so the size does not swing back
            // and forth.
            under_since = now_s;
            --step;
        }
    }
    return voxelSize();
}

void PreviewFidelity::reset() {
    step = 0;
    frozen = false;
    over_since = -1.0;
    under_since = -1.0;
}

}  // namespace zavrin::desktop
