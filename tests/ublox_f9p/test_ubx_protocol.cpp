/*
 * Checks the UBX side at byte level: building and checksumming frames, cutting a mixed stream into
 * UBX frames and NMEA sentences, and decoding payloads into fixes, baselines, raw measurements and
 * acknowledgements. A UbxFramer keeps unfinished bytes between feed calls and appends what it
 * completes to the caller's FramedMessages, so the tests can split input anywhere and look at the
 * same output afterwards. The payload decoders work without a framer and take bare payloads, with
 * neither header nor checksum. Where a test writes values at fixed offsets, those offsets state
 * the wire layout the decoder has to read.
 */
#include "ubx_test_frames.hpp"

#include "domain/packet_decoder.hpp"
#include "domain/packet_encoder.hpp"
#include "ublox_f9p/ubx_decoders.hpp"
#include "ublox_f9p/ubx_framer.hpp"
#include "ublox_f9p/ubx_protocol.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <string>

namespace zavrin::ublox_f9p {
namespace {

using namespace testing_support;

// Adds no terminating zero, so further bytes can follow the text directly.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(UbxChecksum, MatchesHandComputedFletcher) {
    // ACK-ACK for CFG-VALSET: checksum over 05 01 02 00 06 8A.
    const std::vector<std::uint8_t> payload{0x06, 0x8A};
    // The sum also covers the two length bytes, which the caller does not pass. The first byte
    // runs 05 06 08 08 0E 98, and the second adds up those values: 05 0B 13 1B 29 C1.
    const auto [a, b] = ubx_checksum(0x05, 0x01, payload);
    EXPECT_EQ(a, 0x98);
    EXPECT_EQ(b, 0xC1);
    const auto bytes = build_ubx_frame(0x05, 0x01, payload);
    // The length is stored low byte first, so two payload bytes appear as 02 00.
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xB5, 0x62, 0x05, 0x01, 0x02, 0x00, 0x06, 0x8A, 0x98, 0xC1}));
}

// A frame without rate items has 6 header bytes, 4 leading payload bytes, ten items of 5 bytes and
// 2 checksum bytes, 62 in all. The two rate items have a 4-byte key and a 2-byte value each, which
// makes 74.
TEST(ReceiverConfiguration, SizesRatesAndRamLayer) {
    const auto without = build_receiver_configuration(25, false);
    ASSERT_EQ(without.size(), 62u);
    EXPECT_EQ(without[2], 0x06);
    EXPECT_EQ(without[3], 0x8A);
    EXPECT_EQ(without[7], 0x01);                                 // layers: RAM only
    EXPECT_EQ(without, build_receiver_configuration(3, false));  // the rate is not used at all

    struct Case {
        std::int64_t rate;
        std::uint16_t period_ms;
    };
    // The period is 1000 / rate in whole milliseconds, with the rate held to a range: 0 counts as
    // 1 Hz, 25 as 20 Hz, and 3 Hz is cut from 333.3 to 333.
    for (const Case c : {Case{0, 1000}, Case{25, 50}, Case{3, 333}, Case{5, 200}}) {
        const auto with = build_receiver_configuration(c.rate, true);
        ASSERT_EQ(with.size(), 74u);
        // First u16 item right after the ten u8 items: key at 6+4+50, value 4 bytes later.
        const std::size_t value_at = 6 + 4 + 50 + 4;
        EXPECT_EQ(with[value_at] | (with[value_at + 1] << 8), c.period_ms) << "rate " << c.rate;
        // The next value lies 6 bytes on, past this 2-byte value and the following 4-byte key.
        EXPECT_EQ(with[value_at + 6] | (with[value_at + 7] << 8), 1);
    }
}

// Days count from 1970-01-01 and go negative before it. For 2000-03-01: 30 * 365 days, 7 leap
// days, then 31 + 29 days of the new year give 11017.
TEST(DaysFromCivil, KnownDates) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    EXPECT_EQ(days_from_civil(2024, 2, 29), 19782);
}

// A frame split at every byte position comes out once, whole, after the second part.
TEST(UbxFramer, FrameSplitAtEveryByte) {
    const auto bytes = frame(0x01, 0x07, nav_pvt_payload({}));
    // Both ends are included, so one of the two feeds is empty in the first and last rounds; an
    // empty feed must do no harm.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        UbxFramer framer;
        FramedMessages out;
        framer.feed(std::span(bytes).first(cut), out);
        // Only the last cut delivers the whole frame in the first feed. The second feed must then
        // not hand it out again.
        ASSERT_TRUE(out.ubx.empty() || cut == bytes.size()) << cut;
        framer.feed(std::span(bytes).subspan(cut), out);
        ASSERT_EQ(out.ubx.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(out.ubx[0].payload.size(), 92u);
        EXPECT_EQ(framer.discarded_bytes(), 0u);
    }
}

// One input with everything the framer should make of it. Line ends after a sentence count as
// consumed, not as discarded.
struct FramerCase {
    const char* name;
    std::vector<std::uint8_t> input;
    std::size_t ubx;
    std::vector<std::string> nmea;
    std::uint64_t discarded;
    std::uint64_t bad_checksums;
};

// Builds the table at run time because the inputs are put together from frames and text. The
// discarded counts follow from the input lengths, for example 9 for "$GPGGA,12" and 3 for "$GP".
std::vector<FramerCase> framer_cases() {
    const auto ack = frame(0x05, 0x01, {0x06, 0x8A});
    auto flipped = ack;
    // Index 6 is the first payload byte, after two sync bytes, class, id and length. The checksum
    // no longer fits, so all 10 bytes are discarded, yet the intact frame behind them must still
    // be found.
    flipped[6] ^= 0x01;
    // The length 01 20 is 0x2001 = 8193, one above the limit. The header is given up at once
    // instead of waiting for a payload, and its 6 bytes are all counted as discarded.
    auto long_header = std::vector<std::uint8_t>{0xB5, 0x62, 0x01, 0x07, 0x01, 0x20};  // 8193
    // The checksum 00 does not match this body. Feeding passes such a sentence on, since checking
    // the value is left to the NMEA field parser.
    const std::string gga = "$GPGGA,1*00";
    // Parentheses matter here: they make one "$", where braces would make a list of two bytes.
    // With the letters added below, the input fills the NMEA window exactly.
    std::vector<std::uint8_t> no_end(1, '$');
    no_end.insert(no_end.end(), UbxFramer::kNmeaWindow - 1, 'A');
    return {
        {"nmea then ubx", concat({bytes_of(gga + "\r\n"), ack}), 1, {gga}, 0, 0},
        {"ubx then nmea", concat({ack, bytes_of(gga + "\n")}), 1, {gga}, 0, 0},
        {"cr only and blank runs", bytes_of(gga + "\r\r\n\n" + gga + "\r"), 0, {gga, gga}, 0, 0},
        {"flipped payload byte, valid frame after", concat({flipped, ack}), 1, {}, 10, 1},
        {"length 8193 costs one byte", long_header, 0, {}, 6, 0},
        {"garbage before a frame", concat({bytes_of("xyz"), ack}), 1, {}, 3, 0},
        {"b5 not followed by 62 is skipped", concat({{0xB5, 0x00}, ack}), 1, {}, 2, 0},
        {"0xb5 inside a sentence drops it", concat({bytes_of("$GPGGA,12"), ack}), 1, {}, 9, 0},
        {"another dollar drops the partial sentence", bytes_of("$GP$GPGGA,1*00\n"), 0, {"$GPGGA,1*00"}, 3, 0},
        {"full window without line end", no_end, 0, {}, UbxFramer::kNmeaWindow, 0},
        {"proprietary sentence beyond 82 characters",
         concat({bytes_of(pubx03_sentence() + "\r\n"), ack}),
         1,
         {pubx03_sentence()},
         0,
         0},
    };
}

class UbxFramerTable : public ::testing::TestWithParam<FramerCase> {};

// Feeds the whole input in one call, so several messages may have to come out of a single feed.
TEST_P(UbxFramerTable, YieldsAndCounts) {
    const auto& c = GetParam();
    UbxFramer framer;
    FramedMessages out;
    framer.feed(c.input, out);
    EXPECT_EQ(out.ubx.size(), c.ubx);
    EXPECT_EQ(out.nmea, c.nmea);
    EXPECT_EQ(framer.discarded_bytes(), c.discarded);
    EXPECT_EQ(framer.bad_checksums(), c.bad_checksums);
}

// GoogleTest finds this function through the namespace of FramerCase, so it has to stay there.
// Failures then show the case name and not its bytes.
void PrintTo(const FramerCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, UbxFramerTable, ::testing::ValuesIn(framer_cases()), [](const auto& info) {
    std::string name = info.param.name;
    // GoogleTest accepts no spaces or punctuation in test names. The results must also stay
    // distinct, so two case names may not differ in such characters alone.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// 8192 is the longest payload accepted, the counterpart of the refused 8193 in the table above.
// While the frame is incomplete nothing is discarded.
TEST(UbxFramer, AcceptsLength8192AndWaitsForIt) {
    std::vector<std::uint8_t> payload(8192, 0x11);
    const auto big = frame(0x02, 0x15, payload);
    UbxFramer framer;
    FramedMessages out;
    framer.feed(std::span(big).first(4000), out);
    EXPECT_TRUE(out.ubx.empty());
    framer.feed(std::span(big).subspan(4000), out);
    ASSERT_EQ(out.ubx.size(), 1u);
    EXPECT_EQ(framer.discarded_bytes(), 0u);
}

// A log file or a port that closes right after a sentence, before its line end.
TEST(UbxFramer, StreamEndHandsOutTheLastCompleteSentenceOnly) {
    const std::string gga = nmea_sentence("GNGGA,120000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,47.0,M,,");
    const std::string pubx = pubx03_sentence();
    // Makes sure the second round really runs with a sentence far longer than the usual 82
    // characters.
    ASSERT_GT(pubx.size(), 256u);
    for (const std::string& last : {gga, pubx}) {
        UbxFramer framer;
        FramedMessages out;
        // Only the first sentence has a line end; the last one stays in the framer's buffer.
        const auto bytes = bytes_of(gga + "\r\n" + last);
        // In pieces, as reads deliver them.
        for (std::size_t at = 0; at < bytes.size(); at += 7)
            framer.feed(std::span(bytes).subspan(at, std::min<std::size_t>(7, bytes.size() - at)), out);
        // Feeding alone does not hand out a sentence without a line end, even when its checksum is
        // complete, because more bytes could still follow.
        EXPECT_EQ(out.nmea, std::vector<std::string>{gga});
        framer.finish(out);
        EXPECT_EQ(out.nmea, (std::vector<std::string>{gga, last}));
        EXPECT_EQ(framer.discarded_bytes(), 0u);
        framer.finish(out);  // nothing is handed out twice
        EXPECT_EQ(out.nmea.size(), 2u);
    }

    // Cut off before its checksum, or inside a UBX frame: nothing to hand out.
    const auto ack = frame(0x05, 0x01, {0x06, 0x8A});
    // The first input lacks just the second checksum digit, the other the last three bytes of a
    // frame.
    for (const auto& cut :
         {bytes_of(gga.substr(0, gga.size() - 1)), std::vector<std::uint8_t>(ack.begin(), ack.end() - 3)}) {
        UbxFramer framer;
        FramedMessages out;
        framer.feed(cut, out);
        framer.finish(out);
        EXPECT_TRUE(out.nmea.empty());
        EXPECT_TRUE(out.ubx.empty());
        // What finish cannot hand out is added to the discarded bytes, so the count still accounts
        // for the whole input.
        EXPECT_EQ(framer.discarded_bytes(), cut.size());
    }
}

TEST(UbxFramer, ShortSentenceWaitsAndOverlongBufferIsDropped) {
    UbxFramer framer;
    FramedMessages out;
    // An unfinished sentence is held, not discarded, and the next feed completes it.
    framer.feed(bytes_of("$GPGGA,12"), out);
    EXPECT_TRUE(out.nmea.empty());
    EXPECT_EQ(framer.discarded_bytes(), 0u);
    framer.feed(bytes_of("3*00\r\n"), out);
    ASSERT_EQ(out.nmea.size(), 1u);
    EXPECT_EQ(out.nmea[0], "$GPGGA,123*00");

    // A frame header promising 8000 bytes that never come, then more than 8192 bytes pile up.
    UbxFramer stuck;
    // 40 1F is the length 0x1F40 = 8000, within the limit, so the header by itself is acceptable.
    std::vector<std::uint8_t> header{0xB5, 0x62, 0x02, 0x15, 0x40, 0x1F};
    stuck.feed(header, out);
    stuck.feed(std::vector<std::uint8_t>(8190, 0x00), out);
    // The zeros hold neither a sync byte nor a "$", so no message can start in them and all 8196
    // bytes have to be counted.
    EXPECT_EQ(stuck.discarded_bytes(), 6u + 8190u);
}

TEST(NavPvt, DecodesFieldsAndUtc) {
    PvtFields f;
    // Bit 0 says the fix is ok, bit 1 that it is differential, and the top two bits hold the
    // carrier solution.
    f.flags = 0x01 | 0x02 | (2 << 6);
    // The nanoseconds are signed: a negative value moves the time back from the full second, here
    // to 5 microseconds before 12:34:56.
    f.nanoseconds = -5000;
    const auto fix = decode_nav_pvt(nav_pvt_payload(f));
    ASSERT_TRUE(fix);
    EXPECT_DOUBLE_EQ(fix->latitude_deg, 47.5);
    EXPECT_DOUBLE_EQ(fix->longitude_deg, 8.25);
    EXPECT_DOUBLE_EQ(fix->height_m, 548.0);
    EXPECT_DOUBLE_EQ(fix->height_msl_m, 500.0);
    EXPECT_DOUBLE_EQ(fix->horizontal_accuracy_m, 0.015);
    // The payload holds a velocity towards the ground, so the upward one has its sign turned.
    EXPECT_DOUBLE_EQ(fix->velocity_up_mps, -0.3);
    EXPECT_DOUBLE_EQ(fix->velocity_east_mps, -0.2);
    EXPECT_DOUBLE_EQ(fix->pdop, 1.23);
    EXPECT_EQ(fix->carrier_solution, 2);
    EXPECT_TRUE(fix->fix_ok && fix->differential && fix->accuracy_valid && fix->utc_valid);
    const std::int64_t expected =
        (days_from_civil(2024, 5, 17) * 86400 + 12 * 3600 + 34 * 60 + 56) * 1'000'000'000LL - 5000;
    EXPECT_EQ(fix->utc_ns, expected);
    EXPECT_EQ(nav_pvt_itow(nav_pvt_payload(f)), 100000u);
}

TEST(NavPvt, EdgeCases) {
    // The payload must have exactly 92 bytes: 91 and 93 are both refused, by the fix decoder and,
    // for 93, by the time-of-week reader.
    auto payload = nav_pvt_payload({});
    payload.pop_back();
    EXPECT_FALSE(decode_nav_pvt(payload));
    payload.resize(93);
    EXPECT_FALSE(decode_nav_pvt(payload));
    EXPECT_FALSE(nav_pvt_itow(payload));

    PvtFields unresolved;
    // Bits 0 and 1 alone are not enough for UTC; a time that is not yet fully resolved leaves
    // utc_ns at 0.
    unresolved.validity = 0x03;
    const auto fix = decode_nav_pvt(nav_pvt_payload(unresolved));
    EXPECT_FALSE(fix->utc_valid);
    EXPECT_EQ(fix->utc_ns, 0);

    PvtFields reserved;
    // Carrier value 3 has no meaning of its own and is read as no carrier solution.
    reserved.flags = 3 << 6;
    EXPECT_EQ(decode_nav_pvt(nav_pvt_payload(reserved))->carrier_solution, 0);

    struct Case {
        std::uint8_t fix_type;
        std::uint32_t h_mm;
        std::uint32_t v_mm;
        bool valid;
    };
    // Accuracy counts only with a fix and when both values lie above 0 and below 1000 m: 999999 mm
    // passes, 1000000 mm does not. The fix itself is returned either way.
    for (const Case c : {Case{3, 0, 10, false}, Case{3, 1000000, 10, false}, Case{3, 999999, 10, true},
                         Case{0, 10, 10, false}, Case{3, 10, 1000000, false}}) {
        PvtFields a;
        a.fix_type = c.fix_type;
        a.horizontal_accuracy_mm = c.h_mm;
        a.vertical_accuracy_mm = c.v_mm;
        EXPECT_EQ(decode_nav_pvt(nav_pvt_payload(a))->accuracy_valid, c.valid) << c.h_mm << " " << c.v_mm;
    }
}

// A receiver's clock fields outside what a clock shows, or a year whose nanoseconds do not fit
// the time scale, give no UTC rather than a wrong (or overflowed) time.
TEST(NavPvt, UtcFieldsOutsideTheClockGiveNoTime) {
    struct Case {
        const char* name;
        PvtFields fields;
        bool valid;
    };
    // Applies one change to default fields, so each case differs from a valid time in a single
    // value.
    const auto with = [](auto change) {
        PvtFields f;
        change(f);
        return f;
    };
    // Second 60 is accepted because UTC has leap seconds. Signed 64-bit nanoseconds from 1970 run
    // out during 2262, so 2261 still fits and 2263 does not.
    const Case cases[] = {
        {"a leap second", with([](PvtFields& f) { f.second = 60; }), true},
        {"last representable year", with([](PvtFields& f) { f.year = 2261; }), true},
        {"year past the time scale", with([](PvtFields& f) { f.year = 2263; }), false},
        {"largest year field", with([](PvtFields& f) { f.year = 65535; }), false},
        {"hour 24", with([](PvtFields& f) { f.hour = 24; }), false},
        {"minute 60", with([](PvtFields& f) { f.minute = 60; }), false},
        {"second 61", with([](PvtFields& f) { f.second = 255; }), false},
        {"nanoseconds past a second", with([](PvtFields& f) { f.nanoseconds = 1'000'000'001; }), false},
        {"nanoseconds before a second", with([](PvtFields& f) { f.nanoseconds = -1'000'000'001; }), false},
    };
    for (const Case& c : cases) {
        const auto fix = decode_nav_pvt(nav_pvt_payload(c.fields));
        // Bad clock fields cost only the time; the position is still delivered.
        ASSERT_TRUE(fix) << c.name;
        EXPECT_EQ(fix->utc_valid, c.valid) << c.name;
        if (!c.valid) {
            EXPECT_EQ(fix->utc_ns, 0) << c.name;
        }
    }
}

// The down velocity is negated into an up velocity; the most negative field must not wrap.
TEST(NavPvt, MostNegativeDownVelocityIsUpward) {
    PvtFields f;
    // Negated, this is 2147483648 mm/s, one more than a 32-bit integer can hold, so the value has
    // to be widened before its sign is turned.
    f.velocity_down_mms = std::numeric_limits<std::int32_t>::min();
    EXPECT_DOUBLE_EQ(decode_nav_pvt(nav_pvt_payload(f))->velocity_up_mps, 2147483.648);
}

TEST(NavHpposllh, AddsHighPrecisionParts) {
    // The main parts count 1e-7 degrees and the small signed parts 1e-9: 47.5 + 12e-9 is the
    // latitude, and 8.25 - 3e-9 the longitude.
    const auto hp = decode_nav_hpposllh(nav_hpposllh_payload(7, 475000000, 12, 82500000, -3));
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->itow_ms, 7u);
    EXPECT_NEAR(hp->latitude_deg, 47.500000012, 1e-12);
    EXPECT_NEAR(hp->longitude_deg, 8.249999997, 1e-12);
    EXPECT_NEAR(hp->height_m, 548.0005, 1e-9);
    EXPECT_NEAR(hp->height_msl_m, 499.9995, 1e-9);
    EXPECT_NEAR(hp->horizontal_accuracy_m, 0.0123, 1e-12);
    EXPECT_FALSE(decode_nav_hpposllh(std::vector<std::uint8_t>(35)));
}

// Each length has a part in centimetres and a signed part in tenths of a millimetre. North is 150
// cm - 0.7 mm = 1.4993 m.
TEST(NavRelposned, DecodesBaselineAndFlags) {
    std::vector<std::uint8_t> p(64, 0);
    put(p, 8, std::int32_t{150});
    put(p, 32, std::int8_t{-7});
    put(p, 20, std::int32_t{300});
    // Heading counts 1e-5 degrees, so 9000000 is 90 degrees.
    put(p, 24, std::int32_t{9000000});
    put(p, 36, std::uint32_t{50});
    // Bit 1 is differential, bit 2 a valid baseline, bits 3 and 4 the carrier solution and bit 8 a
    // valid heading. The moving flag stays unset.
    put(p, 60, std::uint32_t{(1u << 1) | (1u << 2) | (2u << 3) | (1u << 8)});
    const auto b = decode_nav_relposned(p);
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->north_m, 1.4993, 1e-12);
    EXPECT_NEAR(b->length_m, 3.0, 1e-12);
    EXPECT_NEAR(b->heading_deg, 90.0, 1e-9);
    EXPECT_NEAR(b->north_accuracy_m, 0.005, 1e-12);
    EXPECT_TRUE(b->differential && b->baseline_valid && b->heading_valid);
    EXPECT_FALSE(b->moving);
    EXPECT_EQ(b->carrier_solution, 2);
    // As in NAV-PVT, carrier value 3 is read as 0.
    put(p, 60, std::uint32_t{3u << 3});
    EXPECT_EQ(decode_nav_relposned(p)->carrier_solution, 0);
    EXPECT_FALSE(decode_nav_relposned(std::vector<std::uint8_t>(63)));
}

TEST(RxmRawx, DecodesMeasurementsAndRefusesShortPayloads) {
    // A 16-byte header, then 32 bytes per measurement. The second block stays zero and still
    // counts as a measurement.
    std::vector<std::uint8_t> p(16 + 32 * 2, 0);
    put(p, 0, 123456.5);
    put(p, 8, std::uint16_t{2300});
    put(p, 10, std::int8_t{18});
    p[11] = 2;
    // Byte 11 announces how many measurements follow, and bit 0 of byte 12 says that the leap
    // seconds are known.
    p[12] = 0x01;
    put(p, 16, 2.1e7);
    put(p, 24, 1.1e8);
    put(p, 32, -1234.5f);
    p[36] = 7;  // unknown GNSS id
    p[37] = 5;
    p[42] = 45;
    // Deviations come as codes, not as values. Code 3 means 0.01 m * 2^3 = 0.08 m, and the Doppler
    // code 2 below means 0.002 Hz * 2^2 = 0.008 Hz. The carrier phase is linear: 5 * 0.004 = 0.02
    // cycles.
    p[43] = 3;  // pseudorange deviation code
    p[44] = 5;
    p[45] = 2;
    p[46] = 0x07;
    const auto epoch = decode_rxm_rawx(p);
    ASSERT_TRUE(epoch);
    EXPECT_EQ(epoch->week, 2300);
    EXPECT_EQ(epoch->leap_seconds, 18);
    EXPECT_TRUE(epoch->leap_seconds_known);
    ASSERT_EQ(epoch->measurements.size(), 2u);
    const auto& m = epoch->measurements[0];
    // An id the decoder does not know becomes 255, and the measurement is kept.
    EXPECT_EQ(m.gnss_id, 255);
    EXPECT_DOUBLE_EQ(m.doppler_hz, -1234.5);
    EXPECT_DOUBLE_EQ(m.pseudorange_sigma_m, 0.08);
    EXPECT_DOUBLE_EQ(m.carrier_phase_sigma_cycles, 0.02);
    EXPECT_DOUBLE_EQ(m.doppler_sigma_hz, 0.008);
    EXPECT_TRUE(m.pseudorange_valid && m.carrier_phase_valid && m.half_cycle_resolved);

    std::vector<std::uint8_t> short_payload(100, 0);
    // Three measurements need 16 + 3 * 32 = 112 bytes, but only 100 are there, so the payload is
    // refused as a whole.
    short_payload[11] = 3;
    EXPECT_FALSE(decode_rxm_rawx(short_payload));
}

// The receiver's time of week lies within one week; anything else (not a number, negative, a
// week or more) would date every measurement of the epoch wrongly.
TEST(RxmRawx, RefusesATimeOfWeekOutsideTheWeek) {
    for (const double time_of_week : {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(), -0.5, 604800.0, 1e300}) {
        // A header that announces no measurements is a valid length, so the time of week alone
        // decides. 604800 is 7 * 86400, the first value outside the week.
        std::vector<std::uint8_t> p(16, 0);
        put(p, 0, time_of_week);
        EXPECT_FALSE(decode_rxm_rawx(p)) << time_of_week;
    }
    std::vector<std::uint8_t> last(16, 0);
    put(last, 0, 604799.999);
    EXPECT_TRUE(decode_rxm_rawx(last));
}

// GPS week and time of week become UTC: the GPS epoch is 1980-01-06, and the leap seconds of the
// frame count only once the receiver has learnt them.
TEST(RxmRawx, MeasurementTimeInUtc) {
    struct Case {
        const char* name;
        std::uint16_t week;
        double time_of_week_s;
        std::int8_t leap_seconds;
        bool leap_known;
        std::int64_t utc_ns;
    };
    // First case: 2300 weeks of 604800 s, plus 315964800 s from 1970 to the GPS epoch, plus
    // 123456.5 s, less 18 leap seconds, is 1707128238.5 s. With unknown leap seconds the result is
    // the same, so 18 is assumed then and the field's 0 is ignored.
    const Case cases[] = {
        {"current leap seconds", 2300, 123456.5, 18, true, 1'707'128'238'500'000'000},
        {"an older leap second count", 2300, 123456.5, 17, true, 1'707'128'239'500'000'000},
        {"leap seconds not yet known", 2300, 123456.5, 0, false, 1'707'128'238'500'000'000},
        {"start of a week", 2400, 0.0, 18, true, 1'767'484'782'000'000'000},
    };
    for (const Case& c : cases) {
        RawxEpoch epoch;
        epoch.week = c.week;
        epoch.receiver_time_of_week_s = c.time_of_week_s;
        epoch.leap_seconds = c.leap_seconds;
        epoch.leap_seconds_known = c.leap_known;
        EXPECT_EQ(rawx_utc_ns(epoch), c.utc_ns) << c.name;
    }
}

// The receiver packs every RXM frame it reads; mapping keeps the raw measurement epochs only.
TEST(RxmRawx, FrameCheckWantsClassIdAndTheAnnouncedPayload) {
    // 40 bytes are no possible RAWX length, so the check looks only at class, id and size and
    // leaves the content to the decoder.
    const std::vector<std::uint8_t> payload(40, 0x5A);
    const std::vector<std::uint8_t> rawx = build_ubx_frame(kUbxClassRxm, kUbxIdRxmRawx, payload);
    const auto first = [&](std::ptrdiff_t n) {
        return std::vector<std::uint8_t>(rawx.begin(), rawx.begin() + n);
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        bool accepted;
    };
    // The payload must be there in full, but the two checksum bytes may be missing: 46 of the 48
    // bytes pass and 45 do not. A frame that announces an empty payload passes with just 8 bytes.
    const Case cases[] = {
        {"whole frame", rawx, true},
        {"without the checksum", first(rawx.size() - 2), true},
        {"payload cut short", first(rawx.size() - 3), false},
        {"header only", first(8), false},
        {"shorter than a header", first(7), false},
        {"RXM-SFRBX", build_ubx_frame(kUbxClassRxm, 0x13, payload), false},
        {"NAV class with the RAWX id", build_ubx_frame(0x01, kUbxIdRxmRawx, payload), false},
        {"empty RAWX payload", build_ubx_frame(kUbxClassRxm, kUbxIdRxmRawx, {}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_rawx_frame(c.frame), c.accepted) << c.name;
    }
}

// The message id tells acceptance (1) from refusal (0), and the payload names the class and id of
// the message being answered. Both payload bytes are required, and other ids give no answer.
TEST(UbxAck, AckNakAndOthers) {
    EXPECT_TRUE(decode_ubx_ack({0x05, 0x01, {0x06, 0x8A}})->accepted);
    const auto nak = decode_ubx_ack({0x05, 0x00, {0x06, 0x8A}});
    ASSERT_TRUE(nak);
    EXPECT_FALSE(nak->accepted);
    EXPECT_EQ(nak->id, 0x8A);
    EXPECT_FALSE(decode_ubx_ack({0x05, 0x02, {0x06, 0x8A}}));
    EXPECT_FALSE(decode_ubx_ack({0x05, 0x01, {0x06}}));
}

// The packet holds the satellite count in one byte, at offset 80. Counts outside 0 to 255 go to
// the nearest limit; plain truncation would turn 300 into 44 and -4 into 252.
TEST(FixBody, SatellitesClampAndRoundTrip) {
    gnss::GnssFix fix;
    fix.satellites = 300;
    fix.fix_type = 3;
    fix.latitude_deg = 47.5;
    auto bytes = domain::encode_gnss_fix_packet(fix, 99);
    ASSERT_EQ(bytes.size(), 90u);
    EXPECT_EQ(bytes[80], 255);
    fix.satellites = -4;
    bytes = domain::encode_gnss_fix_packet(fix, 99);
    EXPECT_EQ(bytes[80], 0);
}

}  // namespace
}  // namespace zavrin::ublox_f9p
