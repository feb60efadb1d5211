/*
 * Turns a scan status into operator text; the switch has no default, so a value outside the listed
 * enumerators reaches the final return and reads "unknown".
 */
#include "slam/scan_result.hpp"

namespace zavrin::slam {

const char* scan_status_text(ScanStatus status) {
    switch (status) {
    case ScanStatus::None:
        return "";
    case ScanStatus::NoImuCoverage:
        return "no IMU coverage";
    case ScanStatus::TooFewCorrespondences:
        return "too few correspondences";
    case ScanStatus::ResidualTooLarge:
        return "residual too large";
    case ScanStatus::DroppedQueueFull:
        return "dropped: scan queue full";
    }
    return "unknown";
}

}  // namespace zavrin::slam
