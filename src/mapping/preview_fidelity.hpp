#pragma once

// The live preview fidelity: when mapping falls behind the packets it is given, scans are
// thinned more coarsely (up to 1.5^3 times the configured voxel), and refined again once it
// has caught up.

namespace zavrin::desktop {

struct PreviewFidelity {
    double base_voxel = 0.2;    // m
    int step = 0;               // 0..3
    bool frozen = false;        // stays at the coarsest step until reset
    double over_since = -1.0;   // s; -1 unset
    double under_since = -1.0;  // s; -1 unset

    double voxelSize() const;
    // Feeds the current lag at the given clock time; returns the voxel size afterwards.
    double update(double lag_s, double now_s);
    void reset();
};

}  // namespace zavrin::desktop
