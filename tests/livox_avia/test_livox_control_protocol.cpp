// Control-frame codec: frames, payloads, parsers and texts, with both CRCs checked against
// independent implementations (crcmod and zlib through a small Python program).

#include "livox_avia/livox_control_protocol.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin::livox_avia {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Re-computes both CRCs after a test changed a header byte on purpose.
void reseal(Bytes& frame) {
    // The header CRC covers bytes 0 to 6 and is written first, because the frame CRC below runs
    // over everything before the last four bytes, bytes 7 and 8 included. In the opposite order
    // the frame CRC would cover a stale header CRC.
    const std::uint16_t header_crc = frame_crc16(std::span(frame.data(), 7));
    frame[7] = static_cast<std::uint8_t>(header_crc & 0xFF);
    frame[8] = static_cast<std::uint8_t>(header_crc >> 8);
    const std::size_t crc_offset = frame.size() - 4;
    const std::uint32_t crc = frame_crc32(std::span(frame.data(), crc_offset));
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: a CRC of 0x11223344 is stored as 44 33 22 11.
        frame[crc_offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
}

// One row of the command table. The name becomes the suffix of a test name, so it must be unique
// and made of letters, digits and underscores, as GoogleTest requires.
struct CommandCase {
    const char* name;
    CommandType type;
    std::uint8_t command_set;
    std::uint8_t command_id;
    Bytes payload;
};

// Gives the rows for the parameterised suite below and is called again by the CRC comparison, so a
// command added here is covered by both.
std::vector<CommandCase> every_command() {
    // The code has 15 characters, so byte 15 stays zero and ends it. The device type goes into
    // byte 16, and the remaining two bytes stay zero.
    Bytes broadcast(19, 0);
    const std::string code = "3WEDH7600101621";
    std::copy(code.begin(), code.end(), broadcast.begin());
    broadcast[16] = 1;
    return {
        {"broadcast", CommandType::Msg, kGeneralCommandSet, kBroadcastId, broadcast},
        {"handshake", CommandType::Cmd, kGeneralCommandSet, kHandshakeId,
         handshake_payload({{192, 168, 1, 50}, 57000, 55000, 57001})},
        {"handshake_ack", CommandType::Ack, kGeneralCommandSet, kHandshakeId, {0}},
        {"query_device_info", CommandType::Cmd, kGeneralCommandSet, kQueryDeviceInfoId, {}},
        {"device_info_ack", CommandType::Ack, kGeneralCommandSet, kQueryDeviceInfoId, {0, 11, 6, 0, 0}},
        {"heartbeat", CommandType::Cmd, kGeneralCommandSet, kHeartbeatId, {}},
        {"start_sampling", CommandType::Cmd, kGeneralCommandSet, kSamplingId, byte_payload(1)},
        {"stop_sampling", CommandType::Cmd, kGeneralCommandSet, kSamplingId, byte_payload(0)},
        {"disconnect", CommandType::Cmd, kGeneralCommandSet, kDisconnectId, {}},
        {"write_parameters", CommandType::Cmd, kGeneralCommandSet, kWriteParametersId,
         scan_pattern_write_payload(1)},
        {"write_parameters_ack", CommandType::Ack, kGeneralCommandSet, kWriteParametersId, {0, 0, 0, 0}},
        {"read_parameters", CommandType::Cmd, kGeneralCommandSet, kReadParametersId,
         read_parameter_payload(kScanPatternKey)},
        {"read_parameters_ack",
         CommandType::Ack,
         kGeneralCommandSet,
         kReadParametersId,
         {0, 0, 0, 0, 2, 0, 1, 0, 1}},
        {"return_mode", CommandType::Cmd, kLidarCommandSet, kReturnModeId, byte_payload(3)},
        {"imu_push_frequency", CommandType::Cmd, kLidarCommandSet, kImuPushFrequencyId, byte_payload(1)},
    };
}

class EveryCommand : public testing::TestWithParam<CommandCase> {};

// The sequence 0xBEEF has two different bytes, so a build or parse that swapped them would be
// noticed.
TEST_P(EveryCommand, RoundTripsThroughTheFrame) {
    const CommandCase& c = GetParam();
    const Bytes frame = build_control_frame(c.type, 0xBEEF, c.command_set, c.command_id, c.payload);
    // The fixed 15 bytes are nine of header (start, version, two of length, type, two of sequence,
    // two of header CRC), two for command set and id, and four of frame CRC.
    ASSERT_EQ(frame.size(), c.payload.size() + 15);
    EXPECT_EQ(frame[0], 0xAA);
    EXPECT_EQ(frame[1], 1);
    // The length field counts the whole frame with both CRCs, not just the payload. The 19-byte
    // broadcast therefore gives 34, stored as 22 00 in hex.
    EXPECT_EQ(frame[2] | (frame[3] << 8), static_cast<int>(frame.size()));
    const auto parsed = parse_control_frame(frame);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->command_type, static_cast<std::uint8_t>(c.type));
    EXPECT_EQ(parsed->sequence, 0xBEEF);
    EXPECT_EQ(parsed->command_set, c.command_set);
    EXPECT_EQ(parsed->command_id, c.command_id);
    EXPECT_EQ(parsed->payload, c.payload);
}

// Tries the 255 wrong values at each offset without resealing, so for a 15-byte frame 3825 altered
// frames go through the parser. The CRC fields themselves are altered too, which shows that both
// stored values are really compared.
TEST_P(EveryCommand, EverySingleByteChangeIsRejected) {
    const CommandCase& c = GetParam();
    const Bytes frame = build_control_frame(c.type, 7, c.command_set, c.command_id, c.payload);
    for (std::size_t offset = 0; offset < frame.size(); ++offset) {
        for (int value = 0; value < 256; ++value) {
            if (value == frame[offset]) {
                continue;
            }
            Bytes changed = frame;
            changed[offset] = static_cast<std::uint8_t>(value);
            ASSERT_FALSE(parse_control_frame(changed).has_value())
                << "offset " << offset << " value " << value;
        }
    }
}

// Lengths from zero upward also cover buffers too short to hold a header, where the parser has to
// refuse before it reads any field. The longer buffer still begins with a complete valid frame, so
// its refusal shows that a buffer must hold exactly one frame and nothing after it.
TEST_P(EveryCommand, EveryTruncationAndAnAppendedByteAreRejected) {
    const CommandCase& c = GetParam();
    const Bytes frame = build_control_frame(c.type, 7, c.command_set, c.command_id, c.payload);
    for (std::size_t length = 0; length < frame.size(); ++length) {
        ASSERT_FALSE(parse_control_frame(std::span(frame.data(), length)).has_value()) << "length " << length;
    }
    Bytes longer = frame;
    longer.push_back(0);
    EXPECT_FALSE(parse_control_frame(longer).has_value());
}

// The generator puts the row name at the end of the test name, as in
// Commands/EveryCommand.RoundTripsThroughTheFrame/heartbeat, so a failure names its command
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Commands, EveryCommand, testing::ValuesIn(every_command()),
                         [](const testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ControlFrame, EmptyPayloadFrameIsFifteenBytes) {
    const Bytes frame = build_control_frame(CommandType::Ack, 1, 0, 3, {});
    EXPECT_EQ(frame.size(), 15u);
    const auto parsed = parse_control_frame(frame);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->payload.empty());
}

// The parser does not insist on version 1. Without the reseal this frame would fail on its CRCs,
// and the test would say nothing about the version byte.
TEST(ControlFrame, OtherVersionStillParses) {
    Bytes frame = build_control_frame(CommandType::Cmd, 1, 0, 3, {});
    frame[1] = 2;
    reseal(frame);
    EXPECT_TRUE(parse_control_frame(frame).has_value());
}

// Types 0, 1 and 2 are Cmd, Ack and Msg, so 3 is the first value past the known ones. Resealing
// leaves the type as the one reason for the refusal.
TEST(ControlFrame, CommandTypeThreeIsRejectedEvenWithGoodCrcs) {
    Bytes frame = build_control_frame(CommandType::Cmd, 1, 0, 3, {});
    frame[4] = 3;
    reseal(frame);
    EXPECT_FALSE(parse_control_frame(frame).has_value());
}

TEST(ControlFrame, WrongStartByteIsRejectedEvenWithGoodCrcs) {
    Bytes frame = build_control_frame(CommandType::Cmd, 1, 0, 3, {});
    frame[0] = 0xAB;
    reseal(frame);
    EXPECT_FALSE(parse_control_frame(frame).has_value());
}

// With a one-byte payload the frame has 16 bytes: the header CRC over bytes 0 to 6 stands at 7 and
// 8, and the frame CRC over bytes 0 to 11 stands at 12 to 15.
TEST(ControlFrame, CrcsStandLittleEndianWhereTheLayoutPutsThem) {
    const Bytes payload{1};
    const Bytes frame = build_control_frame(CommandType::Cmd, 0x1234, 0, 4, payload);
    EXPECT_EQ(frame[5], 0x34);
    EXPECT_EQ(frame[6], 0x12);
    const std::uint16_t header_crc = frame_crc16(std::span(frame.data(), 7));
    EXPECT_EQ(frame[7] | (frame[8] << 8), header_crc);
    const std::uint32_t crc = frame_crc32(std::span(frame.data(), 12));
    // Byte 15 is widened to unsigned before its shift. A byte promotes to int, and a value of 0x80
    // or more shifted by 24 would reach the sign bit.
    EXPECT_EQ(static_cast<std::uint32_t>(frame[12] | (frame[13] << 8) | (frame[14] << 16)) |
                  (static_cast<std::uint32_t>(frame[15]) << 24),
              crc);
}

struct PayloadCase {
    const char* name;
    Bytes built;
    Bytes expected;
};

// Pins the builders to literal bytes, since a round trip alone would miss an error made alike in
// builder and parser. Numbers go lowest byte first: port 57000 is 0xDEA8 and becomes A8 DE. A
// parameter write is the key, a two-byte length and the value, so key 0x1234 with two bytes starts
// 34 12 02 00.
TEST(Payloads, MatchTheDocumentedBytes) {
    const PayloadCase cases[] = {
        {"handshake",
         handshake_payload({{192, 168, 1, 50}, 57000, 55000, 57001}),
         {0xC0, 0xA8, 0x01, 0x32, 0xA8, 0xDE, 0xD8, 0xD6, 0xA9, 0xDE}},
        {"start sampling", byte_payload(1), {0x01}},
        {"stop sampling", byte_payload(0), {0x00}},
        {"write scan pattern band", scan_pattern_write_payload(1), {0x02, 0x00, 0x01, 0x00, 0x01}},
        {"read scan pattern", read_parameter_payload(kScanPatternKey), {0x01, 0x02, 0x00}},
        {"IMU push 200 Hz", byte_payload(1), {0x01}},
        {"write two-byte value",
         write_parameter_payload(0x1234, Bytes{9, 8}),
         {0x34, 0x12, 0x02, 0x00, 9, 8}},
    };
    for (const PayloadCase& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.name;
    }
}

// A broadcast needs at least 19 bytes, and 18 are refused. The code field is 16 bytes wide and may
// fill it without a terminating zero, so the parser has to stop at 16 characters as well as at the
// first zero.
TEST(BroadcastPayload, LengthAndCodeEdges) {
    EXPECT_FALSE(parse_broadcast(Bytes(18, 'A')).has_value());

    Bytes full(19, 'A');
    full[16] = 7;
    auto info = parse_broadcast(full);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->broadcast_code, std::string(16, 'A'));
    EXPECT_EQ(info->device_type, 7);

    Bytes empty_code(19, 'B');
    // A zero in the first place gives an empty code even though other characters follow it, and
    // the payload is still accepted.
    empty_code[0] = 0;
    info = parse_broadcast(empty_code);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->broadcast_code, "");

    // Bytes beyond the nineteenth do not cause a refusal, unlike bytes after a whole frame.
    Bytes with_tail(40, 0);
    const std::string code = "ABC123";
    std::copy(code.begin(), code.end(), with_tail.begin());
    info = parse_broadcast(with_tail);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->broadcast_code, "ABC123");
}

// Each input is one byte short of what its parser needs: five bytes for device info, four for a
// parameter ack, and four plus the declared length for a key with its value. The read reply has
// its four ack bytes and a key header that announces one value byte, but the value is absent.
TEST(ReplyPayloads, ShortPayloadsAreRefused) {
    EXPECT_FALSE(parse_device_info(Bytes(4)).has_value());
    EXPECT_FALSE(parse_parameter_ack(Bytes(3)).has_value());
    EXPECT_FALSE(parse_key_value(Bytes(3)).has_value());
    EXPECT_FALSE(parse_key_value(Bytes{2, 0, 2, 0, 1}).has_value());  // value says 2 bytes, 1 present
    EXPECT_FALSE(parse_parameter_read_reply(Bytes{0, 0, 0, 0, 2, 0, 1, 0}).has_value());
    EXPECT_FALSE(parse_return_code(Bytes{}).has_value());
}

TEST(ReplyPayloads, FieldsAreReadLittleEndian) {
    const auto info = parse_device_info(Bytes{1, 11, 6, 0, 9});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->return_code, 1);  // accepted whatever its return code
    EXPECT_EQ(info->firmware_version, (std::array<std::uint8_t, 4>{11, 6, 0, 9}));

    const auto ack = parse_parameter_ack(Bytes{1, 0x02, 0x00, 5});
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->return_code, 1);
    EXPECT_EQ(ack->error_key, 0x0002);
    EXPECT_EQ(ack->error_code, 5);

    // The reply is a four-byte ack followed by key, length and value. The length of 1 ends the
    // value after 0x01, so the two 0xEE bytes behind it are left out rather than taken into the
    // value.
    const auto reply =
        parse_parameter_read_reply(Bytes{0, 0, 0, 0, 0x02, 0x00, 0x01, 0x00, 0x01, 0xEE, 0xEE});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->parameter.key, 0x0002);
    EXPECT_EQ(reply->parameter.value, Bytes{1});
    EXPECT_EQ(scan_pattern_from_reply(*reply), 1);

    EXPECT_EQ(parse_return_code(Bytes{4, 0}), 4);
}

// Each refused row differs from an accepted one in a single respect: a value other than 0 or 1, a
// second value byte, another key, or a nonzero return code.
TEST(ScanPatternFromReply, RefusesAnythingButASuccessfulOneByteReadOfKeyTwo) {
    const auto reply = [](std::uint8_t return_code, std::uint16_t key, Bytes value) {
        return ParameterReadReply{{return_code, 0, 0}, {key, std::move(value)}};
    };
    EXPECT_EQ(scan_pattern_from_reply(reply(0, 2, {0})), 0);
    EXPECT_EQ(scan_pattern_from_reply(reply(0, 2, {1})), 1);
    EXPECT_FALSE(scan_pattern_from_reply(reply(0, 2, {2})).has_value());
    EXPECT_FALSE(scan_pattern_from_reply(reply(0, 2, {1, 0})).has_value());
    EXPECT_FALSE(scan_pattern_from_reply(reply(0, 3, {1})).has_value());
    EXPECT_FALSE(scan_pattern_from_reply(reply(1, 2, {1})).has_value());
}

TEST(Texts, FirmwareVersionsAndErrors) {
    EXPECT_FALSE(firmware_supports_scan_pattern({11, 5, 99, 99}));
    EXPECT_TRUE(firmware_supports_scan_pattern({11, 6, 0, 0}));
    EXPECT_TRUE(firmware_supports_scan_pattern({12, 0, 0, 0}));
    EXPECT_FALSE(firmware_supports_scan_pattern({10, 99, 0, 0}));
    // The last two bytes are joined as two digits each, so {10, 3, 0, 12} reads 10.03.0012. An
    // empty error text means that the firmware is new enough.
    EXPECT_EQ(firmware_version_text({11, 6, 0, 0}), "11.06.0000");
    EXPECT_EQ(firmware_version_text({10, 3, 0, 12}), "10.03.0012");
    EXPECT_EQ(scan_pattern_firmware_error({11, 6, 0, 0}), "");
    EXPECT_EQ(
        scan_pattern_firmware_error({11, 5, 0, 0}),
        "Avia firmware 11.05.0000 found; scan pattern switching (configuration parameter key 0x0002) needs "
        "firmware 11.06.0000 or newer.");
}

TEST(Texts, ParameterWriteError) {
    EXPECT_EQ(
        parameter_write_error_text({1, 0x0002, 5}),
        "device rejected configuration parameter write: ret_code=1, error_param_key=0x0002, error_code=5");
    // A return code of zero means success, so the text is empty even though the key and error code
    // are filled in.
    EXPECT_EQ(parameter_write_error_text({0, 0xFFFF, 9}), "");
}

TEST(Texts, Hex4AndTwoDigit) {
    EXPECT_EQ(hex4(2), "0002");
    EXPECT_EQ(hex4(255), "00FF");
    EXPECT_EQ(hex4(0xABCD), "ABCD");
    EXPECT_EQ(two_digit(6), "06");
    EXPECT_EQ(two_digit(0), "00");
    EXPECT_EQ(two_digit(11), "11");
    // Two digits is a minimum width: 6 is padded to 06, while 255 keeps its three digits.
    EXPECT_EQ(two_digit(255), "255");
    EXPECT_STREQ(command_type_name(0), "Cmd");
    EXPECT_STREQ(command_type_name(1), "Ack");
    EXPECT_STREQ(command_type_name(2), "Msg");
}

// Both CRCs against crcmod (CRC-16) and zlib.crc32 continued from the seed (CRC-32).
TEST(FrameCrcs, AgreeWithIndependentImplementations) {
    // Short edge inputs come first: no bytes at all, one zero byte, one 0xFF byte, and the digits
    // 1 to 9 that are the customary check input for CRCs.
    std::vector<Bytes> inputs{{}, {0x00}, {0xFF}, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}};
    // The fixed seed gives the same bytes in each run, because the standard defines this
    // generator's output, so a mismatch can be reproduced.
    std::mt19937 random(20240605);
    for (std::size_t length : {1u, 7u, 11u, 64u, 255u, 1500u}) {
        Bytes bytes(length);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        inputs.push_back(bytes);
    }
    for (const CommandCase& c : every_command()) {
        inputs.push_back(build_control_frame(c.type, 42, c.command_set, c.command_id, c.payload));
    }

    // The process id keeps test processes running at the same time from overwriting each other's
    // files.
    const auto folder = std::filesystem::temp_directory_path() / ("zavrin-crc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto input_path = folder / "inputs.txt";
    const auto output_path = folder / "outputs.txt";
    {
        // The inner block closes the stream, which flushes the file before the Python program
        // opens it.
        std::ofstream out(input_path);
        for (const Bytes& bytes : inputs) {
            for (const std::uint8_t byte : bytes) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", unsigned{byte});
                out << hex;
            }
            // One line per input, so the empty input becomes a blank line. The program must answer
            // that line too, or the line count checked below would not match.
            out << '\n';
        }
    }
    const std::string command = std::string("\"") + ZAVRIN_PYTHON3 + "\" \"" + ZAVRIN_SOURCE_DIR +
                                "/tests/livox_avia/crc_reference.py\" \"" + input_path.string() + "\" > \"" +
                                output_path.string() + "\"";
    const int status = std::system(command.c_str());
    std::ifstream results(output_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(results, line);) {
        lines.push_back(line);
    }
    // The results are already in memory. Removing the folder before the assertions matters because
    // a failed ASSERT returns from the test at once and would leave the files behind.
    std::filesystem::remove_all(folder);
    // Exit status 3 is how the script reports that crcmod is missing. It is tested first so that
    // this case gets its own message rather than the bare command line.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3)
        << "Python module crcmod is missing (Debian package python3-crcmod)";
    ASSERT_EQ(status, 0) << command;
    // This guards the indexing below: line i holds the answer for input i, as two decimal numbers
    // with the CRC-16 first.
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::istringstream fields(lines[i]);
        unsigned long expected16 = 0;
        unsigned long expected32 = 0;
        fields >> expected16 >> expected32;
        EXPECT_EQ(frame_crc16(inputs[i]), expected16) << "input " << i;
        EXPECT_EQ(frame_crc32(inputs[i]), expected32) << "input " << i;
    }
}

}  // namespace
}  // namespace zavrin::livox_avia
