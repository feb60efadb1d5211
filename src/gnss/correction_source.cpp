/*
 * Reports fixed statuses for the two sources that hand over no frames, keeping no state between
 * calls.
 */
#include "gnss/correction_source.hpp"

namespace zavrin::gnss {

CorrectionStatus StandaloneCorrectionSource::status() {
    CorrectionStatus status;
    status.text = kStandaloneStatusText;
    return status;
}

CorrectionStatus DirectLinkCorrectionSource::status() {
    CorrectionStatus status;
    status.expects_corrections = true;
    // Assumed rather than observed; age_measurable stays false because no frame passes through
    // here.
    status.connected = true;
    status.text =
        "Corrections reach the receiver over its own link. This application does not see them, so their age "
        "cannot "
        "be measured here -- judge the link by the receiver's RTK state.";
    return status;
}

}  // namespace zavrin::gnss
