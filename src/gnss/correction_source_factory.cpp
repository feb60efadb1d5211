/*
 * Chooses the correction link from the settings string and falls through to a standalone source
 * when the choice is unknown or incomplete.
 */
#include "gnss/correction_source_factory.hpp"

#include "gnss/ntrip_config.hpp"
#include "gnss/ntrip_correction_source.hpp"
#include "gnss/serial_correction_source.hpp"

namespace zavrin::gnss {

std::shared_ptr<CorrectionSource> make_correction_source(const GnssSettings& settings) {
    if (settings.correctionSource == "direct") return std::make_shared<DirectLinkCorrectionSource>();
    if (settings.correctionSource == "serial" && !settings.correctionPort.empty()) {
        return std::make_shared<SerialCorrectionSource>(settings.correctionPort, settings.correctionBaudRate);
    }
    if (settings.correctionSource == "ntrip") {
        if (auto config = parse_ntrip_config(settings.ntripUrl)) {
            // The position flag has its own setting beside the URL, so it is copied in before the
            // config is moved into the source.
            config->send_position = settings.ntripSendPosition;
            return std::make_shared<NtripCorrectionSource>(std::move(*config));
        }
    }
    return std::make_shared<StandaloneCorrectionSource>();
}

}  // namespace zavrin::gnss
