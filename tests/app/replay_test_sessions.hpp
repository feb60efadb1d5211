#pragma once

// Sessions for the replay bridge's tests, recorded the way the application records one.

#include "capture/capture_pump.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>

namespace zavrin::desktop::test {

// A short synthetic capture of `ticks` pump ticks, written as `folder`/`name`.
inline QString record_synthetic(const QString& folder, const QString& name, int ticks) {
    const std::filesystem::path path = (folder + "/" + name).toStdString();
    recording::McapRecordingSink sink(path, 0);
    livox_avia::SyntheticSource source;
    source.start();
    capture::CapturePump pump(source);
    pump.set_recorder(&sink);
    for (int i = 0; i < ticks; ++i) pump.tick();
    EXPECT_TRUE(sink.close());
    return QString::fromStdString(path.string());
}

}  // namespace zavrin::desktop::test
