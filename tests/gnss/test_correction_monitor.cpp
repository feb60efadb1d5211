#include "gnss/correction_source.hpp"
#include "gnss/correction_stream_monitor.hpp"
#include "gnss/ntrip_messages.hpp"
#include "gnss/rtcm2_detector.hpp"
#include "gnss/rtcm3_framer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace zavrin::gnss {
namespace {

const std::filesystem::path kGnssData = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss";

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "test data missing: " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GCC 12 at -O3 takes the vectors' growth here for a copy past their end (it is not) and would
// stop the Release build on it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
// An RTCM 3 frame around `payload`, its CRC-24Q computed bit by bit (not with the table).
std::vector<std::uint8_t> rtcm3_frame(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame{0xD3, static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : frame) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = ((crc >> 23) ^ (byte >> bit)) & 1u;
            crc = (crc << 1) & 0xFFFFFF;
            if (top) crc ^= 0x864CFB;
        }
    }
    frame.push_back(static_cast<std::uint8_t>(crc >> 16));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return frame;
}

std::vector<std::uint8_t> message(std::uint16_t type, std::size_t extra = 10) {
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(type >> 4),
                                      static_cast<std::uint8_t>((type & 0x0F) << 4)};
    payload.resize(2 + extra, 0x5A);
    return rtcm3_frame(payload);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(Rtcm3Framer, SplitFramesGarbageAndCorruption) {
    const auto frame = message(1005);
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        Rtcm3Framer framer;
        EXPECT_TRUE(framer.feed(std::span(frame).first(cut)).empty());
        const auto frames = framer.feed(std::span(frame).subspan(cut));
        ASSERT_EQ(frames.size(), 1u) << cut;
        EXPECT_EQ(frames[0].message_type, 1005);
        EXPECT_EQ(frames[0].bytes, frame);
    }
    // Garbage, then a 0xD3 whose length promises more than the rest, then the real frame.
    std::vector<std::uint8_t> stream{0x01, 0x02, 0xD3, 0x00, 0x20};
    const auto good = message(1077, 40);
    stream.insert(stream.end(), good.begin(), good.end());
    Rtcm3Framer framer;
    const auto frames = framer.feed(stream);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].message_type, 1077);
    EXPECT_EQ(framer.corrupt_frames(), 1u);

    Rtcm3Framer tiny;
    const auto one_byte = tiny.feed(rtcm3_frame({0x42}));
    ASSERT_EQ(one_byte.size(), 1u);
    EXPECT_EQ(one_byte[0].message_type, 0);
}

TEST(CorrectionMonitor, CountsAndBasePosition) {
    CorrectionStreamMonitor monitor;
    EXPECT_EQ(monitor.status().last_message_age_s, 0.0);
    EXPECT_FALSE(monitor.status().has_message);
    auto bytes = message(1077);
    const auto base = message(1006);
    bytes.insert(bytes.end(), base.begin(), base.end());
    EXPECT_EQ(monitor.feed(bytes).size(), 2u);
    monitor.feed(message(1230));
    const auto status = monitor.status();
    EXPECT_EQ(status.messages, 3u);
    EXPECT_EQ(status.last_message_type, 1230);
    EXPECT_TRUE(status.base_position_seen && status.has_message && status.age_measurable &&
                status.expects_corrections);
    EXPECT_EQ(status.bytes, bytes.size() + message(1230).size());
}

// RTCM 2: 30-bit words with the IS-GPS-200 parity equations written out bit by bit.
struct Rtcm2Writer {
    std::uint32_t d29 = 0, d30 = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<int> pending_bits;

    void word(std::uint32_t data24) {
        std::array<int, 25> d{};
        for (int i = 1; i <= 24; ++i) d[i] = (data24 >> (24 - i)) & 1;
        const auto x = [&](std::initializer_list<int> indexes) {
            int v = 0;
            for (int i : indexes) v ^= d[i];
            return v;
        };
        const int p25 = d29 ^ x({1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23});
        const int p26 = d30 ^ x({2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24});
        const int p27 = d29 ^ x({1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22});
        const int p28 = d30 ^ x({2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23});
        const int p29 = d30 ^ x({1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24});
        const int p30 = d29 ^ x({3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24});
        std::vector<int> bits;
        for (int i = 1; i <= 24; ++i) bits.push_back(d[i] ^ static_cast<int>(d30));
        for (int p : {p25, p26, p27, p28, p29, p30}) bits.push_back(p);
        d29 = p29;
        d30 = p30;
        pending_bits.insert(pending_bits.end(), bits.begin(), bits.end());
        while (pending_bits.size() >= 6) {
            std::uint8_t byte = 0x40;
            for (int i = 0; i < 6; ++i)
                byte |= static_cast<std::uint8_t>(pending_bits[static_cast<std::size_t>(i)] << i);
            bytes.push_back(byte);
            pending_bits.erase(pending_bits.begin(), pending_bits.begin() + 6);
        }
    }

    void message(int type, int data_words) {
        word((0x66u << 16) | (static_cast<std::uint32_t>(type) << 10) | 0x123);
        word((0x1234u << 10) | (static_cast<std::uint32_t>(data_words) << 3) | 0x5);
        for (int i = 0; i < data_words; ++i) word(0xA5A5A5u ^ static_cast<std::uint32_t>(i));
    }
};

TEST(CorrectionMonitor, Rtcm2IsDiagnosedWithItsTypes) {
    Rtcm2Writer writer;
    writer.message(1, 2);
    writer.message(3, 4);
    {
        CorrectionStreamMonitor two;
        two.feed(writer.bytes);
        EXPECT_EQ(two.status().diagnosis, "");
    }
    writer.message(9, 3);
    writer.message(1, 2);
    CorrectionStreamMonitor monitor;
    monitor.feed(writer.bytes);
    const auto status = monitor.status();
    EXPECT_EQ(status.diagnosis.rfind("The base is sending RTCM 2 (message types 1, 3, 9), not RTCM 3.", 0),
              0u)
        << status.diagnosis;
    EXPECT_EQ(status.text, status.diagnosis);
    monitor.mark_disconnected("the caster closed the connection");
    EXPECT_EQ(monitor.status().text, "the caster closed the connection");
    EXPECT_FALSE(monitor.status().diagnosis.empty());
}

TEST(CorrectionMonitor, GarbageIsDiagnosedAfter4096BytesAndNeverWithOneGoodFrame) {
    CorrectionStreamMonitor monitor;
    std::vector<std::uint8_t> garbage(4095, 0x00);
    monitor.feed(garbage);
    EXPECT_EQ(monitor.status().diagnosis, "");
    monitor.feed(std::vector<std::uint8_t>(1, 0x00));
    EXPECT_EQ(monitor.status().diagnosis.rfind(
                  "4096 bytes of corrections arrived and none of it is RTCM 3 (CMR, "
                  "RTCM 2 or a proprietary format?), so the receiver cannot use any of "
                  "it. Fix it on the base:",
                  0),
              0u);
    CorrectionStreamMonitor mixed;
    mixed.feed(message(1005));
    mixed.feed(std::vector<std::uint8_t>(10000, 0x00));
    EXPECT_EQ(mixed.status().diagnosis, "");
}

TEST(CorrectionSources, FixedStatuses) {
    StandaloneCorrectionSource standalone;
    EXPECT_TRUE(standalone.read().empty());
    EXPECT_FALSE(standalone.status().expects_corrections);
    EXPECT_EQ(standalone.status().text, kStandaloneStatusText);
    DirectLinkCorrectionSource direct;
    EXPECT_TRUE(direct.read().empty());
    const auto status = direct.status();
    EXPECT_TRUE(status.expects_corrections && status.connected);
    EXPECT_FALSE(status.age_measurable);
    EXPECT_EQ(status.text.rfind("Corrections reach the receiver over its own link.", 0), 0u);
}

struct Rtcm3Log {
    const char* file;
    std::map<std::uint16_t, std::size_t> counts;
    std::uint64_t corrupt;
};

TEST(CorrectionMonitor, RealRtcm3LogsFrameCompletely) {
    ASSERT_TRUE(std::filesystem::is_directory(kGnssData)) << "no GNSS test data";
    const Rtcm3Log cases[] = {
        {"rtcm3/gpsd/rtcm3.log", {{1005, 1}, {1029, 1}}, 0},
        {"rtcm3/gpsd/rtcm3.bndm.log", {{1004, 33}, {1006, 8}, {1230, 6}}, 0},
        {"rtcm3/gpsd/rtcm3.2.log", {{1077, 23}, {63, 13}}, 1},  // one false start in the log
        {"rtcm3/rtklib/GMSD7_20121014.rtcm3", {{1077, 257}, {1127, 257}, {1019, 15}}, 0},
        {"rtcm3/pyrtcm/pygpsdata-MIXED-RTCM3BADCRC.log", {{1077, 1}, {4072, 1}}, 1},
        {"rtcm3/pyrtcm/pygpsdata-NTRIP-USCL00CHL0.log", {{1005, 1}, {1137, 1}}, 0},
    };
    for (const auto& c : cases) {
        const auto bytes = read_file(kGnssData / c.file);
        CorrectionStreamMonitor monitor;
        std::map<std::uint16_t, std::size_t> counts;
        for (std::size_t at = 0; at < bytes.size(); at += 1000) {
            for (const auto& frame :
                 monitor.feed(std::span(bytes).subspan(at, std::min<std::size_t>(1000, bytes.size() - at)))) {
                ++counts[frame.message_type];
                EXPECT_EQ(crc24q(std::span(frame.bytes).first(frame.bytes.size() - 3)),
                          (frame.bytes[frame.bytes.size() - 3] << 16) |
                              (frame.bytes[frame.bytes.size() - 2] << 8) | frame.bytes.back());
            }
        }
        for (const auto& [type, count] : c.counts)
            EXPECT_EQ(counts[type], count) << c.file << " type " << type;
        EXPECT_EQ(monitor.status().corrupt_frames, c.corrupt) << c.file;
        EXPECT_EQ(monitor.status().diagnosis, "") << c.file;
    }
}

TEST(CorrectionMonitor, RealChunkedNtripStreamDecodesToCleanFrames) {
    const auto path = kGnssData / "ntrip/orekit/RTCM3EPH01.dat";
    ASSERT_TRUE(std::filesystem::exists(path)) << "no NTRIP test data";
    const auto bytes = read_file(path);
    const std::string_view reply(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ASSERT_TRUE(is_chunked_reply(reply));
    const auto body_at = reply.find("\r\n\r\n") + 4;
    // Fed in uneven pieces so chunk boundaries, read boundaries and frames all cut differently.
    ChunkedDecoder decoder;
    CorrectionStreamMonitor monitor;
    std::map<std::uint16_t, std::size_t> counts;
    for (std::size_t at = body_at, step = 1; at < reply.size(); at += step, step = step % 997 + 13) {
        const std::string body = decoder.feed(reply.substr(at, step));
        for (const auto& frame :
             monitor.feed({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()})) {
            ++counts[frame.message_type];
        }
    }
    EXPECT_EQ(monitor.status().corrupt_frames, 0u);
    // Counts of an independent de-chunking and CRC scan of the same file.
    const std::map<std::uint16_t, std::size_t> expected{{1019, 96}, {1020, 75}, {1042, 122}, {1043, 30},
                                                        {1044, 3},  {1045, 72}, {1046, 72}};
    EXPECT_EQ(counts, expected);
    EXPECT_TRUE(decoder.done());
}

}  // namespace
}  // namespace zavrin::gnss
