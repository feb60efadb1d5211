/*
 * Rethrows the exception in flight to sort it by type, and puts its text after the context it is
 * given.
 */
#include "bridges/bridge_job.hpp"

#include <exception>

namespace zavrin::desktop {

JobFailure current_job_failure(std::string_view context) {
    try {
        throw;
    } catch (const std::exception& error) {
        return {std::string(context) + error.what(), true};
    } catch (...) {
        return {std::string(context) + "unknown error", false};
    }
}

}  // namespace zavrin::desktop
