// The NTRIP client against scripted casters on 127.0.0.1 and against RTKLIB's str2str acting
// as a real NTRIP caster. Loopback addresses only; every port is ephemeral.

#include "loopback_server.hpp"

#include "gnss/correction_source_factory.hpp"
#include "gnss/ntrip_correction_source.hpp"
#include "gnss/ntrip_sourcetable.hpp"
#include "gnss/rtcm3_framer.hpp"
#include "platform/tcp_client.hpp"
#include "support/wait_until.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zavrin::gnss {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::wait_until;
using testing_support::LoopbackConnection;
using testing_support::LoopbackServer;

// An RTCM 3 frame with an empty payload and its CRC (type 0).
const std::vector<std::uint8_t> kEmptyFrame{0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B};

// Every time limit is cut to a fraction of a second so that timeouts and reconnects show up inside
// a test: 600 ms to connect and be answered, 700 ms of silence before a stream is dropped, 200 ms
// between attempts. The sleeps and holds in the tests below are sized against these numbers, so
// changing one here means checking them all. GGA uploads are set to one per second.
NtripConfig fast_config(std::uint16_t port, std::string mountpoint = "MOUNT") {
    NtripConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.mountpoint = std::move(mountpoint);
    config.user = "rover";
    config.password = "s3cret";
    config.gga_interval_s = 1;
    config.connect_timeout_ms = 600;
    config.idle_timeout_ms = 700;
    config.reconnect_delay_ms = 200;
    return config;
}

std::string status_text(NtripCorrectionSource& source) {
    return source.status().text;
}

// TcpReadResult separates two cases that both deliver nothing: ok with count 0 means the time ran
// out on a live connection, while ok false means there is no connection any more and error() says
// why.
TEST(TcpClient, RefusedQuietAndClosedConnections) {
    TcpClient client;
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_FALSE(client.read(buffer, 10).ok);
    EXPECT_EQ(client.error(), "not connected");
    EXPECT_FALSE(client.write_all(buffer, 10));

    std::uint16_t closed_port = 0;
    {
        // The server lives only for this block. Once it is destroyed nothing listens on its port,
        // which is what makes the following connect fail with a refusal rather than a timeout.
        LoopbackServer server([](LoopbackConnection&) {});
        closed_port = server.port();
    }
    EXPECT_FALSE(client.connect("127.0.0.1", closed_port, 500));
    EXPECT_EQ(client.error(), "could not connect to 127.0.0.1:" + std::to_string(closed_port) +
                                  " -- the caster refused the connection (wrong port, or nothing listening)");

    // The handler keeps the line open and silent for 300 ms, then returns, which closes it. The 50
    // ms read falls inside the silence and the loop below runs on into the close.
    LoopbackServer server([](LoopbackConnection& connection) { connection.hold(300ms); });
    ASSERT_TRUE(client.connect("127.0.0.1", server.port(), 500));
    const auto quiet = client.read(buffer, 50);
    EXPECT_TRUE(quiet.ok);
    EXPECT_EQ(quiet.count, 0u);
    const auto deadline = Clock::now() + 3s;
    // It starts with ok set so that the loop reads at least once. Quiet reads keep it turning
    // until the close is seen, and the 3 s deadline turns a close that never shows into a failed
    // check instead of a hang.
    TcpReadResult result{0, true};
    while (result.ok && Clock::now() < deadline) result = client.read(buffer, 100);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(client.error(), "the caster closed the connection");
}

// A 401 is final: asking again with the same login cannot help, so the client must stay away from
// the caster until it is told otherwise.
TEST(NtripClient, UnauthorisedEndsTheThreadWithoutEchoingTheLogin) {
    LoopbackServer caster([](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        c.send(std::string("HTTP/1.1 401 Unauthorized\r\n\r\n"));
    });
    NtripCorrectionSource source(fast_config(caster.port()));
    source.start();
    ASSERT_TRUE(
        wait_until([&] { return status_text(source) == "the caster rejected the username or password"; }));
    // 500 ms covers more than two reconnect pauses of 200 ms, so a client that still retried would
    // have raised the connection count above 1.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(caster.connections(), 1);
    // The Base64 text is "rover:s3cret" from fast_config(); a change to that login must be made
    // here too.
    EXPECT_NE(caster.received().find("Authorization: Basic cm92ZXI6czNjcmV0\r\n"), std::string::npos);
    EXPECT_EQ(status_text(source).find("s3cret"), std::string::npos);
    source.stop();
    EXPECT_EQ(status_text(source), "stopped");
}

// Unlike a 401, a 404 may pass, for example when a base station comes back, so the client keeps
// trying. The second connection proves the retry, while the status goes on showing the caster's
// own status line.
TEST(NtripClient, NotFoundReconnectsAfterThePause) {
    LoopbackServer caster([](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        c.send(std::string("HTTP/1.1 404 Not Found\r\n\r\n"));
    });
    // Declared after the caster and therefore destroyed before it, so the client is gone by the
    // time its server is torn down. The other tests keep the same order.
    NtripCorrectionSource source(fast_config(caster.port()));
    source.start();
    ASSERT_TRUE(wait_until([&] { return caster.connections() >= 2; }));
    EXPECT_EQ(status_text(source), "the caster replied: HTTP/1.1 404 Not Found");
    EXPECT_FALSE(source.status().connected);
}

TEST(NtripClient, SourcetableAnswerMeansNoSuchMountpoint) {
    LoopbackServer caster([](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        c.send(std::string("SOURCETABLE 200 OK\r\n\r\nSTR;OTHER;\r\nENDSOURCETABLE\r\n"));
    });
    NtripCorrectionSource source(fast_config(caster.port(), "WRONG"));
    source.start();
    // rfind(text, 0) == 0 asks whether the status starts with the text. The rest of the message,
    // with its advice to the user, is pinned word for word in the message tests.
    ASSERT_TRUE(
        wait_until([&] { return source.status().text.rfind("the caster has no such mountpoint", 0) == 0; }));
}

TEST(NtripClient, LargeSourcetableAndWebPageEndTheThread) {
    // A table far beyond one 4 KiB read, announced only by its Content-Type.
    std::string table;
    // Naming each record after the current size keeps the mountpoints distinct: MP0, then MP43
    // after the first 43-byte record, and so on.
    while (table.size() < 20000) {
        table += "STR;MP" + std::to_string(table.size()) + ";Id;RTCM 3.2;;;;;DEU;48.1;11.5;0;;\r\n";
    }
    // The 16 added to the length is "ENDSOURCETABLE" with its CR LF, 14 + 2 bytes. If the closing
    // line changes, this number has to follow.
    const std::string large_table = "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: " +
                                    std::to_string(table.size() + 16) + "\r\n\r\n" + table +
                                    "ENDSOURCETABLE\r\n";
    const std::string web_page =
        "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nContent-Type: text/html\r\n\r\n"
        "<!DOCTYPE html><html><body>Sign in to the guest network</body></html>";
    // Pointers spare a copy of the 20 kB table. Both strings are declared before the loop and
    // outlive each caster that sends them.
    struct Case {
        const std::string* reply;
        const char* text_start;
    };
    for (const Case c : {Case{&large_table, "the caster has no such mountpoint"},
                         Case{&web_page, "the address answered with a web page"}}) {
        // A new caster for each case starts the connection count at 0 again. The handler captures
        // c by reference, which works because the caster is destroyed at the end of the iteration,
        // before c is.
        LoopbackServer caster([&](LoopbackConnection& connection) {
            connection.read_until("\r\n\r\n");
            connection.send(*c.reply);
            connection.hold(300ms);
        });
        NtripCorrectionSource source(fast_config(caster.port()));
        source.start();
        ASSERT_TRUE(wait_until([&] { return status_text(source).rfind(c.text_start, 0) == 0; }))
            << status_text(source);
        std::this_thread::sleep_for(600ms);  // three reconnect pauses
        EXPECT_EQ(caster.connections(), 1);
        // Neither the table nor the page may be counted as correction data, even though both
        // arrive behind a 200 status line.
        EXPECT_EQ(source.status().bytes, 0u);
        EXPECT_EQ(status_text(source).rfind(c.text_start, 0), 0u) << status_text(source);
    }
}

// An RTCM 3 frame of the given type with a payload of `payload_size` bytes and its CRC-24Q.
std::vector<std::uint8_t> rtcm_frame(std::uint16_t type, std::size_t payload_size) {
    // After the 0xD3 preamble come the payload length and the 12-bit message type, which fills the
    // first payload byte and the upper half of the second. Type 1005 is 0x3ED and gives 0x3E 0xD0.
    // payload_size must be at least 2 to hold the type and at most 1023 to fit the 10-bit length.
    std::vector<std::uint8_t> frame{
        0xD3, static_cast<std::uint8_t>(payload_size >> 8), static_cast<std::uint8_t>(payload_size & 0xFF),
        static_cast<std::uint8_t>(type >> 4), static_cast<std::uint8_t>(type << 4)};
    // Filling starts at 2 because the type already took two payload bytes. The values are
    // arbitrary but repeatable.
    for (std::size_t i = 2; i < payload_size; ++i) frame.push_back(static_cast<std::uint8_t>(i * 7));
    // The checksum covers the header and payload, so it has to be computed before its own three
    // bytes are appended, highest byte first.
    const std::uint32_t crc = crc24q(frame);
    frame.push_back(static_cast<std::uint8_t>(crc >> 16));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return frame;
}

TEST(NtripClient, ReconnectMidFrameCountsNoCorruptFrames) {
    // Every connection serves clean frames, split mid-frame across sends, and drops the line in
    // the middle of one more frame; the next connection starts on a frame boundary.
    constexpr int kFramesPerConnection = 10;
    // 3 header bytes, 19 of payload and 3 of CRC make 25 bytes, so the ten clean frames of a
    // connection take 250.
    const auto frame = rtcm_frame(1005, 19);
    std::vector<std::uint8_t> clean;
    for (int i = 0; i < kFramesPerConnection; ++i) clean.insert(clean.end(), frame.begin(), frame.end());
    // Cutting at 40 leaves one whole frame and 15 bytes of the second in the first send; the
    // client has to keep those 15 until the rest arrives.
    const std::vector<std::uint8_t> first_half(clean.begin(), clean.begin() + 40);
    const std::vector<std::uint8_t> second_half(clean.begin() + 40, clean.end());
    // 12 of 25 bytes: the header and 9 payload bytes. If they survived the reconnect, the next
    // connection's first frame would be glued to them and fail its CRC.
    const std::vector<std::uint8_t> cut_frame(frame.begin(), frame.begin() + 12);
    LoopbackServer caster([&](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        c.send(std::string("ICY 200 OK\r\n\r\n"));
        c.hold(50ms);
        c.send(first_half);
        c.hold(50ms);
        c.send(second_half);
        c.send(cut_frame);
        c.hold(100ms);
    });
    NtripCorrectionSource source(fast_config(caster.port()));
    source.start();
    // Each connection yields ten whole frames, so 40 messages need at least four connections and
    // three cuts. Calling read() on each poll takes the frames out while the count is being
    // watched.
    ASSERT_TRUE(wait_until([&] {
        source.read();
        return source.status().messages >= 4 * kFramesPerConnection;
    }));
    source.stop();
    EXPECT_GE(caster.connections(), 4);
    EXPECT_EQ(source.status().corrupt_frames, 0u);
}

// The TCP connection itself succeeds here, so the first half shows that connect_timeout_ms also
// limits the wait for the caster's reply. The second half calls stop() under a long limit and
// requires it to return well before that limit.
TEST(NtripClient, SilentCasterTimesOutAndStopDoesNotWaitForIt) {
    LoopbackServer caster([](LoopbackConnection& c) { c.hold(20s); });
    auto config = fast_config(caster.port());
    NtripCorrectionSource source(config);
    source.start();
    ASSERT_TRUE(wait_until([&] { return status_text(source) == "the caster did not answer in time"; }));

    config.connect_timeout_ms = 8000;  // the production value: stop must not wait for it
    NtripCorrectionSource slow(config);
    slow.start();
    ASSERT_TRUE(wait_until([&] { return caster.received().find("GET /MOUNT") != std::string::npos; }));
    const auto before = Clock::now();
    slow.stop();
    EXPECT_LT(Clock::now() - before, 4s);  // well inside the 8 s connect timeout
    EXPECT_EQ(status_text(slow), "stopped");
}

// One status line is enough for an ICY reply to be accepted, and nothing follows it. The caster
// holds the line for 5 s, far beyond the 700 ms idle limit, so it is the client that gives up, not
// the caster that hangs up.
TEST(NtripClient, IdleStreamIsDropped) {
    LoopbackServer caster([](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        c.send(std::string("ICY 200 OK\r\n"));
        c.hold(5s);
    });
    NtripCorrectionSource source(fast_config(caster.port()));
    source.start();
    ASSERT_TRUE(
        wait_until([&] { return status_text(source) == "the caster stopped sending; reconnecting"; }));
}

TEST(NtripClient, ChunkedStreamYieldsWholeFramesUntilItEnds) {
    LoopbackServer caster([](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        c.send(std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"));
        // Three frames cut across chunks of 4 bytes, sent in separate reads.
        std::vector<std::uint8_t> body;
        // Three 6-byte frames make 18 bytes, sent as four chunks of 4 and one of 2. The first
        // frame ends in the middle of the second chunk, so frames must be put together from the
        // decoded stream and not chunk by chunk.
        for (int i = 0; i < 3; ++i) body.insert(body.end(), kEmptyFrame.begin(), kEmptyFrame.end());
        for (std::size_t at = 0; at < body.size(); at += 4) {
            const std::size_t n = std::min<std::size_t>(4, body.size() - at);
            // Chunk sizes are hexadecimal on the wire. Decimal to_string serves only because n is
            // at most 4; chunks of 10 bytes or more would need hex formatting.
            std::string chunk =
                std::to_string(n) + "\r\n" + std::string(body.begin() + at, body.begin() + at + n) + "\r\n";
            c.send(chunk);
            std::this_thread::sleep_for(5ms);
        }
        // The zero-length chunk ends the body while the socket stays open for another 2 s, so
        // during that time the client can learn of the end from the chunk coding alone.
        c.send(std::string("0\r\n\r\n"));
        c.hold(2s);
    });
    NtripCorrectionSource source(fast_config(caster.port()));
    source.start();
    std::vector<RtcmFrame> frames;
    ASSERT_TRUE(wait_until([&] {
        for (auto& frame : source.read()) frames.push_back(std::move(frame));
        return frames.size() >= 3;
    }));
    for (const auto& frame : frames) EXPECT_EQ(frame.bytes, kEmptyFrame);
    ASSERT_TRUE(
        wait_until([&] { return status_text(source) == "the caster ended the stream; reconnecting"; }));
    // A chunk size or CR LF left among the data would have broken a frame and shown up here.
    EXPECT_EQ(source.status().corrupt_frames, 0u);
}

TEST(NtripClient, StreamsRtcm2DiagnosisAndUploadsGga) {
    LoopbackServer caster([](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        c.send(std::string("ICY 200 OK\r\n\r\n"));
        // Up to 40 sends 80 ms apart give about 3.2 s of stream, enough for two GGA uploads at one
        // per second. 4000 bytes, the amount the status check below looks for, are reached after
        // 20 sends. Checking stopping() lets the caster shut down early.
        for (int i = 0; i < 40 && !c.stopping(); ++i) {
            c.send(std::vector<std::uint8_t>(200, 0x00));  // not RTCM 3
            c.hold(80ms);
        }
    });
    NtripCorrectionSource source(fast_config(caster.port()));
    // No UTC time is set, so the sentence expected below has an empty time field. A 3D fix without
    // a carrier solution is reported as quality 1.
    GnssFix fix;
    fix.latitude_deg = 47.5;
    fix.longitude_deg = 8.25;
    fix.fix_type = 3;
    fix.fix_ok = true;
    source.set_position(fix);
    source.start();
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string received = caster.received();
            std::size_t sentences = 0;
            // The search goes on one character past each hit, otherwise it would find the same
            // sentence for ever.
            for (auto at = received.find("$GPGGA"); at != std::string::npos;
                 at = received.find("$GPGGA", at + 1))
                ++sentences;
            return sentences >= 2;
        },
        4s));
    // 47.5 degrees become 47 degrees 30.0000 minutes and 8.25 become 008 degrees 15.0000 minutes,
    // both in the ddmm.mmmm form of NMEA.
    EXPECT_NE(caster.received().find("$GPGGA,,4730.0000,N,00815.0000,E,1,00,1.0,"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return !source.status().diagnosis.empty(); }));
    // The zero bytes hold no RTCM 3 frame, so nothing may come out, yet the link still counts as
    // connected: the fault lies in the format, and the diagnosis says so.
    EXPECT_TRUE(source.read().empty());
    const auto status = source.status();
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.text.rfind("4", 0), 0u) << status.text;  // "4xxx bytes of corrections arrived ..."
}

// Sent as it stands, the CR LF in this mountpoint would end the request line and start a header of
// its own. The configuration has to be refused before a socket is opened, which the connection
// count of 0 shows.
TEST(NtripClient, UnsafeAddressesAreRefusedWithoutConnecting) {
    LoopbackServer caster([](LoopbackConnection& c) { c.hold(1s); });
    NtripCorrectionSource source(fast_config(caster.port(), "MOUNT\r\nX-Evil: 1"));
    source.start();
    ASSERT_TRUE(wait_until(
        [&] { return status_text(source).find("spaces or control characters") != std::string::npos; }));
    EXPECT_EQ(caster.connections(), 0);

    GnssSettings settings;
    settings.correctionSource = "ntrip";
    settings.ntripUrl = "https://user:pw@caster.example.net:443/MOUNT";
    // An address the NTRIP client cannot serve makes the factory fall back to the standalone
    // source instead of returning null. The temporary owner lives to the end of the statement,
    // long enough for the cast on its raw pointer.
    EXPECT_NE(dynamic_cast<StandaloneCorrectionSource*>(make_correction_source(settings).get()), nullptr);
    const auto result = fetch_sourcetable("https://caster.example.net/", 500);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message.rfind("NTRIP casters over https:// (TLS) are not supported.", 0), 0u);
}

TEST(Sourcetable, FetchesFromAScriptedCaster) {
    LoopbackServer caster([](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        // The record is split across two chunks.
        std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (const std::string piece :
             {"STR;MP1;Id;RTCM 3", ".2;;;;;DEU;48.1;11.5;1;;\r\n", "ENDSOURCETABLE\r\n"}) {
            char size[16];
            // Sizes must be hexadecimal: the pieces are 17, 26 and 16 bytes long and go out as 11,
            // 1A and 10. Written in decimal, the decoder would read past the end of each chunk.
            std::snprintf(size, sizeof size, "%zX\r\n", piece.size());
            reply += size + piece + "\r\n";
        }
        c.send(reply + "0\r\n\r\n");
    });
    const auto result = fetch_sourcetable("u:p@127.0.0.1:" + std::to_string(caster.port()), 2000);
    ASSERT_TRUE(result.ok) << result.message;
    ASSERT_EQ(result.entries.size(), 1u);
    // "RTCM 3" and ".2" arrived in different chunks, so this value is whole only if the chunk
    // coding is removed before the records are parsed.
    EXPECT_EQ(result.entries[0].format, "RTCM 3.2");
    EXPECT_EQ(result.entries[0].country, "DEU");
    EXPECT_TRUE(result.entries[0].nmea_required);
    EXPECT_NE(caster.received().find("GET / HTTP/1.1\r\n"), std::string::npos);

    // The failures a user can meet while browsing each need their own message: a login demanded
    // for the list, a connection closed without a byte, and an address that cannot be parsed.
    LoopbackServer refusing([](LoopbackConnection& c) {
        c.read_until("\r\n\r\n");
        c.send(std::string("HTTP/1.1 401 Unauthorized\r\n\r\n"));
    });
    EXPECT_EQ(fetch_sourcetable("127.0.0.1:" + std::to_string(refusing.port()), 2000).message,
              "The caster requires a username and password even to list its mountpoints.");
    LoopbackServer mute([](LoopbackConnection&) {});
    EXPECT_EQ(fetch_sourcetable("127.0.0.1:" + std::to_string(mute.port()), 2000).message,
              "The caster accepted the connection but sent nothing.");
    EXPECT_EQ(fetch_sourcetable("", 500).message.rfind("That caster address could not be read.", 0), 0u);
}

// ---- RTKLIB's str2str as the caster ------------------------------------------------------

std::uint16_t free_loopback_port() {
    // The system picks the port for the probe server, and the number is read before the probe is
    // destroyed at return and lets go of it. str2str needs this because its ports must be known
    // before it starts.
    LoopbackServer probe([](LoopbackConnection&) {});
    return probe.port();
}

// Owns one str2str process from start() to stop(). The constructor only records the ports, so a
// second object for the same ports can exist before its process is launched. The destructor calls
// stop(), so a test that leaves early through an ASSERT does not leave the process running.
class Str2StrCaster {
public:
    Str2StrCaster(std::uint16_t input_port, std::uint16_t caster_port)
        : input_(input_port), caster_(caster_port) {}
    ~Str2StrCaster() { stop(); }

    bool start() {
        // str2str listens on both ports: base data comes in on the first and is offered as /MOUNT
        // on the second, with the login of fast_config(). The option -b 1 relays what clients send
        // to the caster back to the input, which is how the GGA upload reaches the base.
        const std::string input = "tcpsvr://:" + std::to_string(input_);
        const std::string output = "ntripc://rover:s3cret@:" + std::to_string(caster_) + "/MOUNT";
        pid_ = ::fork();
        // The child never returns from this block: execlp replaces it, or _exit(127) ends it
        // without running the test program's exit handlers. The death signal makes the kernel end
        // it should the test process die first, and its output is discarded.
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::chdir(std::filesystem::temp_directory_path().c_str());
            ::execlp("str2str", "str2str", "-in", input.c_str(), "-out", output.c_str(), "-b", "1", nullptr);
            ::_exit(127);
        }
        // Both the input server and the caster must be listening before the test goes on.
        return pid_ > 0 && wait_until(
                               [&] {
                                   // Each poll uses a new client, whose connections end with the
                                   // poll. If the fork failed, the check on pid_ skips the wait;
                                   // if str2str could not be executed, the wait runs out and
                                   // start() returns false.
                                   TcpClient probe;
                                   return probe.connect("127.0.0.1", input_, 200) &&
                                          probe.connect("127.0.0.1", caster_, 200);
                               },
                               5s);
    }
    // May be called repeatedly. The loop allows up to 30 x 50 ms = 1.5 s for a normal exit, and
    // waitpid returns 0 only while the child is still running.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        // str2str normally leaves within a second of SIGINT; never let a test hang on it.
        for (int i = 0; i < 30 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        // If the loop has already collected the child, waitpid now returns -1 and not 0, so the
        // kill is skipped. Otherwise the child is killed and then waited for, so that no zombie
        // remains.
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // Forgetting the id keeps a later stop() from signalling an unrelated process that has
        // been given the same number.
        pid_ = -1;
    }

private:
    std::uint16_t input_;
    std::uint16_t caster_;
    // Above 0 only while there is a child to stop and collect. It is -1 before start(), after
    // stop() and after a failed fork.
    pid_t pid_ = -1;
};

bool have_str2str() {
    return std::system("command -v str2str > /dev/null 2>&1") == 0;
}

TEST(NtripWithStr2Str, BrowseStreamUploadAndReconnect) {
    // A missing str2str fails the test rather than skipping it, so the run against a real caster
    // cannot drop out unnoticed.
    ASSERT_TRUE(have_str2str()) << "str2str (Debian package rtklib) is not installed";
    const std::uint16_t input_port = free_loopback_port();
    const std::uint16_t caster_port = free_loopback_port();
    auto caster = std::make_unique<Str2StrCaster>(input_port, caster_port);
    ASSERT_TRUE(caster->start());

    // The base: a TCP client feeding str2str's input, which also receives the relayed GGA.
    auto feed_base = [&](TcpClient& base) {
        // A failed ASSERT_TRUE leaves only this lambda, not the test; the test would go on and
        // fail at a later check.
        ASSERT_TRUE(wait_until([&] { return base.connect("127.0.0.1", input_port, 500); }));
    };
    TcpClient base;
    feed_base(base);

    const auto table = fetch_sourcetable("rover:s3cret@127.0.0.1:" + std::to_string(caster_port), 3000);
    ASSERT_TRUE(table.ok) << table.message;
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].mountpoint, "MOUNT");

    auto config = fast_config(caster_port);
    // Frames flow only while pump() writes them, so the stream is quiet until the loop below
    // begins. The 700 ms of fast_config() could run out in such a gap.
    config.idle_timeout_ms = 3000;
    NtripCorrectionSource source(config);
    GnssFix fix;
    // Chosen to exercise the south and the rounding: 0.8775915 x 60 = 52.65549 gives 4552.6555,S
    // and 0.500124833 x 60 = 30.00749 gives 17030.0075,E. Carrier solution 1 is reported as
    // quality 5.
    fix.latitude_deg = -45.8775915;
    fix.longitude_deg = 170.500124833;
    fix.carrier_solution = 1;
    fix.satellites = 12;
    source.set_position(fix);
    source.start();
    ASSERT_TRUE(wait_until([&] { return source.status().connected; })) << source.status().text;
    EXPECT_EQ(source.status().text, "127.0.0.1:" + std::to_string(caster_port) + "/MOUNT");

    std::size_t frames = 0;
    std::string relayed;
    std::array<std::uint8_t, 4096> buffer{};
    // One round in both directions: a frame goes in at the base, whatever has been relayed back is
    // collected, and the frames that reached the client are counted. The relayed text accumulates
    // because a sentence may arrive in pieces.
    const auto pump = [&] {
        base.write_all(kEmptyFrame, 500);
        const auto got = base.read(buffer, 20);
        if (got.ok) relayed.append(reinterpret_cast<const char*>(buffer.data()), got.count);
        for (const auto& frame : source.read()) frames += frame.bytes == kEmptyFrame;
    };
    ASSERT_TRUE(wait_until(
        [&] {
            pump();
            return frames >= 5 && relayed.find("$GPGGA") != std::string::npos;
        },
        6s));
    EXPECT_NE(relayed.find(",4552.6555,S,17030.0075,E,5,12,1.0,"), std::string::npos) << relayed;

    // The caster goes away and comes back on the same ports: the stream resumes by itself.
    caster->stop();
    // The loss has to be seen before the caster returns. Otherwise the later wait for connected
    // could be met by the old state and prove nothing.
    ASSERT_TRUE(wait_until([&] { return !source.status().connected; }, 5s));
    caster = std::make_unique<Str2StrCaster>(input_port, caster_port);
    ASSERT_TRUE(caster->start());
    // The first base client was connected to the process that has gone, so the new one needs a
    // connection of its own.
    TcpClient base_again;
    feed_base(base_again);
    ASSERT_TRUE(wait_until([&] { return source.status().connected; }, 6s)) << source.status().text;
    // The message count carries on across reconnects, so only a rise above this value shows that
    // data flows again.
    const std::size_t before = source.status().messages;
    ASSERT_TRUE(wait_until(
        [&] {
            base_again.write_all(kEmptyFrame, 500);
            source.read();
            return source.status().messages >= before + 3;
        },
        5s));
    source.stop();
}

}  // namespace
}  // namespace zavrin::gnss
