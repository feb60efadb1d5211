/*
 * Passes warnings to a sink held in one process-wide atomic pointer, or to standard error without
 * one.
 */
#include "platform/warnings.hpp"

#include <atomic>
#include <cstdio>

namespace zavrin::platform {

namespace {

std::atomic<WarningSink> g_sink{nullptr};

}  // namespace

void set_warning_sink(WarningSink sink) {
    g_sink.store(sink);
}

void report_warning(const std::string& text) {
    // Loaded once, so a sink cleared meanwhile cannot be called as null.
    if (const WarningSink sink = g_sink.load()) {
        sink(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace zavrin::platform
