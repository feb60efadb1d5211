#pragma once

// Sessions for the replay bridge's tests, recorded the way the application records one.

#include "capture/capture_pump.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "mcap/reader.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "replay/session_memory.hpp"

#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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

// What holding the session whole takes, as a load judges it before it begins.
inline std::uint64_t whole_read_bytes(const QString& session) {
    mcap::Reader reader;
    EXPECT_TRUE(reader.open(session.toStdString()).ok());
    return replay::estimate_session_footprint(reader).bytes;
}

// A session of the size the main job records (its ten seconds under Xvfb, about 5,300 packets in
// twelve chunks).
inline constexpr int kMainJobTicks = 330;

inline std::vector<std::uint8_t> read_file_bytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file_bytes(const QString& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zavrin::desktop::test
