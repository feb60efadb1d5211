/*
 * Checks the text side of NTRIP without a network: requests are built from a configuration, caster
 * replies are sorted into verdicts, chunked bodies are decoded, and positions and source tables
 * are turned into and out of their text forms. The functions under test take strings or plain
 * structs and return values, so a test needs no set-up beyond its input; the chunk decoder alone
 * keeps state between calls. Expected strings are compared in full in many places, because casters
 * read the requests byte by byte and users read the messages. Replies recorded from real casters
 * are read from the test data directory.
 */
#include "gnss/ntrip_config.hpp"
#include "gnss/ntrip_messages.hpp"
#include "gnss/ntrip_sourcetable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zavrin::gnss {
namespace {

const std::filesystem::path kNtripData =
    std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ntrip" / "orekit";

// Binary mode and stream buffer iterators keep each byte, including CR LF and blanks, as the
// caster sent it. A missing file is reported, but the caller goes on with an empty string, since
// ASSERT cannot be used in a function that returns a value.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "test data missing: " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The port is left at its default, which the requests below show as 2101. With no user and no
// password the request carries no Authorization line.
NtripConfig caster(std::string user = "", std::string password = "") {
    NtripConfig config;
    config.host = "caster.example.net";
    config.mountpoint = "MOUNT";
    config.user = std::move(user);
    config.password = std::move(password);
    return config;
}

// The two requests differ in path and in connection handling: a stream is meant to stay open,
// while the source table is fetched once and the connection closed.
TEST(NtripRequests, StreamAndSourcetable) {
    EXPECT_EQ(build_stream_request(caster()),
              "GET /MOUNT HTTP/1.1\r\nHost: caster.example.net:2101\r\nNtrip-Version: Ntrip/2.0\r\n"
              "User-Agent: NTRIP ZAVRIN/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(
        build_sourcetable_request(caster("user", "pass")),
        "GET / HTTP/1.1\r\nHost: caster.example.net:2101\r\nNtrip-Version: Ntrip/2.0\r\n"
        "User-Agent: NTRIP ZAVRIN/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\nConnection: close\r\n\r\n");
    // The colon stays even when one side is empty: the inputs encoded here are ":secret" and
    // "ab:".
    EXPECT_EQ(basic_credentials("", "secret"), "OnNlY3JldA==");
    EXPECT_EQ(basic_credentials("ab", ""), "YWI6");
}

TEST(NtripRequests, ControlCharactersAndSpacesAreRefused) {
    // One case each for a line break, which would start a new header, a space, which would end the
    // path early, and DEL, a control character above the printable range. A refused configuration
    // gives an empty request, so nothing can be sent by mistake.
    for (const char* mountpoint : {"MOUNT\r\nX-Injected: 1", "MOUNT HTTP/1.0", "MO\x7FUNT"}) {
        auto config = caster();
        config.mountpoint = mountpoint;
        EXPECT_FALSE(ntrip_request_refusal(config).empty());
        EXPECT_EQ(build_stream_request(config), "");
    }
    auto config = caster();
    config.host = "caster\nHost: evil";
    EXPECT_FALSE(ntrip_request_refusal(config).empty());
    EXPECT_EQ(build_sourcetable_request(config), "");
    EXPECT_TRUE(ntrip_request_refusal(caster("us er", "p\r\nw")).empty());  // Base64 makes them harmless
}

// A source table of at least `size` bytes, as a caster sends it after its header block.
std::string sourcetable_body(std::size_t size) {
    // Rows are added until the size is reached, so the result overshoots by less than a row plus
    // the closing line. The size in each name keeps the mountpoints distinct, beginning with MP59
    // after the 59-byte CAS line.
    std::string table = "CAS;caster.example.net;2101;Example;Org;0;DEU;48.1;11.5;;\r\n";
    while (table.size() < size) {
        table += "STR;MP" + std::to_string(table.size()) +
                 ";Id;RTCM 3.2;1005(10);2;GPS;NET;DEU;48.1;11.5;1;0;"
                 "x;none;B;N;2400;\r\n";
    }
    return table + "ENDSOURCETABLE\r\n";
}

// Each case pairs a reply with its verdict and the exact message for the user. The message stays
// empty for Accepted and Incomplete, where there is nothing to report.
TEST(NtripReply, Verdicts) {
    struct Case {
        std::string reply;
        NtripReplyCode code;
        std::string text;
    };
    const std::string no_mountpoint =
        "the caster has no such mountpoint -- it replied with its source table. Check the mountpoint name "
        "against your provider's list.";
    const std::string web_page_tail =
        ", not with corrections -- it is a web server or a network sign-in page, not an NTRIP caster. "
        "Check the host and port of the caster address.";
    // What a caster's first 4 KiB read holds of a large table: its header and the table's start.
    const std::string first_read_of_large_table =
        ("HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: 20000\r\n\r\n" +
         sourcetable_body(20000))
            .substr(0, 4096);
    // The cases pin these rules: status words, header names and media types match in any letter
    // case; a bare LF ends a line as CR LF does; a table is known by its status line or
    // Content-Type, even when cut off at 4096 bytes; only the value of Content-Type counts, so the
    // X-Note line changes nothing; an HTTP header without its empty line is Incomplete, while an
    // ICY line is complete by itself.
    const Case cases[] = {
        {"SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n" + sourcetable_body(300),
         NtripReplyCode::NoSuchMountpoint, no_mountpoint},
        {("SOURCETABLE 200 OK\r\n\r\n" + sourcetable_body(20000)).substr(0, 4096),
         NtripReplyCode::NoSuchMountpoint, no_mountpoint},
        {"Sourcetable 200 OK\r\n\r\nSTR;", NtripReplyCode::NoSuchMountpoint, no_mountpoint},
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\n" + sourcetable_body(300),
         NtripReplyCode::NoSuchMountpoint, no_mountpoint},
        {first_read_of_large_table, NtripReplyCode::NoSuchMountpoint, no_mountpoint},
        {"HTTP/1.1 200 OK\r\ncontent-type:GNSS/Sourcetable; charset=utf-8\r\n\r\nCAS;",
         NtripReplyCode::NoSuchMountpoint, no_mountpoint},
        {"HTTP/1.1 200 OK\nCONTENT-TYPE:  gnss/sourcetable\n\n", NtripReplyCode::NoSuchMountpoint,
         no_mountpoint},
        {"HTTP/1.1 200 OK\r\nServer: lighttpd/1.4.69\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
         "<!DOCTYPE html>",
         NtripReplyCode::WebPage,
         "the address answered with a web page from lighttpd/1.4.69" + web_page_tail},
        {"HTTP/1.0 200 OK\r\ncontent-type: TEXT/HTML\r\n\r\n<html>", NtripReplyCode::WebPage,
         "the address answered with a web page" + web_page_tail},
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n\xD3\x00", NtripReplyCode::Accepted, ""},
        {"HTTP/1.1 200 OK\r\nX-Note: text/html and gnss/sourcetable\r\nContent-Type: gnss/data\r\n\r\n",
         NtripReplyCode::Accepted, ""},
        {"HTTP/1.1 200 OK\r\nContent-Type: gnss/data", NtripReplyCode::Incomplete, ""},
        {"ICY 200 OK\r\n\xD3\x00", NtripReplyCode::Accepted, ""},
        {"HTTP/1.1 200 OK\r\n\r\n", NtripReplyCode::Accepted, ""},
        {"HTTP/1.1 404 Not Found\r\n\r\n", NtripReplyCode::Other,
         "the caster replied: HTTP/1.1 404 Not Found"},
        {"SOURCETABLE 200 OK\r\n\r\n", NtripReplyCode::NoSuchMountpoint,
         "the caster has no such mountpoint -- it replied with its source table. Check the mountpoint name "
         "against "
         "your provider's list."},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", NtripReplyCode::Unauthorised,
         "the caster rejected the username or password"},
    };
    for (const auto& c : cases) {
        // Declared anew for each case, so that an expected empty text cannot be confused with one
        // left by the case before.
        std::string text;
        EXPECT_EQ(classify_ntrip_reply(c.reply, text), c.code) << c.reply;
        EXPECT_EQ(text, c.text);
    }
}

TEST(NtripReply, RealCasterAnswers) {
    // Stops here with one clear message when the data directory is absent, instead of failing once
    // per file.
    ASSERT_TRUE(std::filesystem::is_directory(kNtripData)) << "no NTRIP test data";
    struct Case {
        const char* file;
        NtripReplyCode code;
    };
    for (const Case c :
         {Case{"requires-basic-authentication.txt", NtripReplyCode::Unauthorised},
          Case{"forbidden-request.txt", NtripReplyCode::Other}, Case{"gone.txt", NtripReplyCode::Other},
          Case{"RTCM3EPH01.dat", NtripReplyCode::Accepted}}) {
        // The stored answers lack the header block's closing empty line; a caster sends it.
        std::string text;
        EXPECT_EQ(classify_ntrip_reply(read_text(kNtripData / c.file) + "\n", text), c.code) << c.file;
    }
    std::string text;
    classify_ntrip_reply(read_text(kNtripData / "forbidden-request.txt") + "\n", text);
    EXPECT_EQ(text, "the caster replied: HTTP/1.1 403 Forbidden");
}

// Only a Transfer-Encoding header counts, in any letter case. The word chunked in another header
// does not, nor does the same line after the empty line, where it already belongs to the body.
TEST(ChunkedReply, Detection) {
    EXPECT_TRUE(is_chunked_reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_TRUE(is_chunked_reply("HTTP/1.1 200 OK\ntransfer-encoding: Chunked\n\n"));
    EXPECT_FALSE(
        is_chunked_reply("HTTP/1.1 200 OK\r\nX-Note: chunked\r\nTransfer-Encoding: identity\r\n\r\n"));
    EXPECT_FALSE(is_chunked_reply("HTTP/1.1 200 OK\r\n\r\nTransfer-Encoding: chunked"));
}

TEST(ChunkedDecoder, SplitAtEveryByteGivesTheSameBody) {
    // Covers the whole syntax: a size with an extension to be skipped, two data chunks, the zero
    // chunk, a trailer header, the closing empty line, and bytes after the end that must not reach
    // the body.
    const std::string stream = "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\nignored";
    // Cuts at 0 and at the full length are included, so one of the two calls gets an empty view.
    // The cuts in between fall inside sizes, CR LF pairs and the trailer, which works only if the
    // decoder remembers its position between calls.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        ChunkedDecoder decoder;
        std::string body = decoder.feed(std::string_view(stream).substr(0, cut));
        body += decoder.feed(std::string_view(stream).substr(cut));
        EXPECT_EQ(body, "hello world") << cut;
        EXPECT_TRUE(decoder.done());
    }
    // Data that does not begin with a chunk size comes back unchanged, and such a stream has no
    // end the decoder could report.
    ChunkedDecoder plain;
    EXPECT_EQ(plain.feed("\xD3\x00\x13rest"), "\xD3\x00\x13rest");
    EXPECT_FALSE(plain.done());
}

TEST(GgaSentence, ExampleAndEdges) {
    GnssFix fix;
    fix.latitude_deg = 47.5;
    fix.longitude_deg = 8.25;
    // 12:34:56.789, which is printed as 123456.79 because the sentence has two decimals.
    fix.utc_ns = (12 * 3600 + 34 * 60 + 56) * 1'000'000'000LL + 789'000'000LL;
    fix.utc_valid = true;
    fix.carrier_solution = 2;
    fix.satellites = 17;
    fix.pdop = 1.23;
    // The difference of the two heights, 548 - 500 = 48 m, is the geoid separation in the
    // sentence. Carrier solution 2 gives quality 4, and a pdop of 1.23 is shortened to 1.2. The
    // checksum after the star covers all of these fields, so it changes with each of them.
    fix.height_msl_m = 500.0;
    fix.height_m = 548.0;
    EXPECT_EQ(build_gga_sentence(fix),
              "$GPGGA,123456.79,4730.0000,N,00815.0000,E,4,17,1.2,500.000,M,48.000,M,,*60\r\n");

    // The sign moves into the letters S and W, and the digits stay positive. The satellite count
    // is capped at 99 to keep its two digits, and a pdop of 0 is replaced by 1.0.
    GnssFix south = fix;
    south.latitude_deg = -47.5;
    south.longitude_deg = -8.25;
    south.pdop = 0.0;
    south.satellites = 150;
    const std::string s = build_gga_sentence(south);
    EXPECT_NE(s.find(",4730.0000,S,00815.0000,W,4,99,1.0,"), std::string::npos) << s;

    // Rounding carries over: 59.996 s and 59.99999 minutes never print as "60".
    GnssFix carry = fix;
    // 59.996 s rounds to 60.00, which carries through minutes and hours and past midnight to
    // 000000.00. The latitude does the same: 59.999999 minutes round to 60.0000 and become 48
    // degrees 00.0000.
    carry.utc_ns = (23 * 3600 + 59 * 60 + 59) * 1'000'000'000LL + 996'000'000LL;
    carry.latitude_deg = 47.0 + 59.999999 / 60.0;
    const std::string c = build_gga_sentence(carry);
    EXPECT_NE(c.find("GPGGA,000000.00,4800.0000,N,"), std::string::npos) << c;

    // An unknown time leaves its field empty, but the position is still worth sending.
    GnssFix no_time = fix;
    no_time.utc_valid = false;
    EXPECT_EQ(build_gga_sentence(no_time).rfind("$GPGGA,,4730.0000,N,", 0), 0u);

    // A value that is not finite has no NMEA form, so there is no sentence at all. Copying fix
    // again before the second check leaves the height as the only bad value.
    GnssFix bad = fix;
    bad.latitude_deg = std::nan("");
    EXPECT_EQ(build_gga_sentence(bad), "");
    bad = fix;
    bad.height_msl_m = INFINITY;
    EXPECT_EQ(build_gga_sentence(bad), "");
}

TEST(Sourcetable, ParsesRecords) {
    // Five STR records, of which four remain: the one with an empty mountpoint is dropped, since
    // nothing could be requested by it. Lines end in CR LF or LF, and records may stop early, as
    // MP2 does right after its name.
    const auto entries = parse_sourcetable(
        "SOURCETABLE 200 OK\r\nCAS;x\r\n"
        "STR;MP1;Id;RTCM 3.2;1004(1),1005(10);2;GPS+GLO;NET;DEU;48.10;11.50;1;0;gen;none;B;N;9600;\r\n"
        "STR;MP2\nSTR;;Id\nSTR;MP3;Id;RTCM 3;;;;;;north;east   "
        "\r\nSTR;MP4;;;;;;;;;;0;;;;Y\nENDSOURCETABLE\r\n");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].mountpoint, "MP1");
    EXPECT_EQ(entries[0].format, "RTCM 3.2");
    EXPECT_EQ(entries[0].country, "DEU");
    EXPECT_DOUBLE_EQ(entries[0].latitude_deg, 48.10);
    EXPECT_DOUBLE_EQ(entries[0].longitude_deg, 11.50);
    EXPECT_TRUE(entries[0].nmea_required);
    // The authentication field holds B here and Y in the last record; both mean that a login is
    // needed.
    EXPECT_TRUE(entries[0].authentication_required);
    EXPECT_EQ(entries[1].mountpoint, "MP2");
    EXPECT_EQ(entries[1].identifier, "");
    // "north" and "east" are not numbers, so both coordinates fall back to 0.0 and the record is
    // still listed. It also ends before the authentication field, which then counts as no login
    // needed.
    EXPECT_EQ(entries[2].latitude_deg, 0.0);
    EXPECT_EQ(entries[2].longitude_deg, 0.0);
    EXPECT_FALSE(entries[2].authentication_required);
    EXPECT_TRUE(entries[3].authentication_required);
}

TEST(Sourcetable, RealCasterTable) {
    ASSERT_TRUE(std::filesystem::is_directory(kNtripData)) << "no NTRIP test data";
    const auto entries = parse_sourcetable(read_text(kNtripData / "sourcetable-products.igs-ip.net.txt"));
    // The count belongs to the recorded table and changes only if that file is replaced.
    EXPECT_EQ(entries.size(), 42u);
    for (const auto& entry : entries) EXPECT_FALSE(entry.mountpoint.empty());
    EXPECT_TRUE(parse_sourcetable(read_text(kNtripData / "missing-flags.txt")).empty());
}

}  // namespace
}  // namespace zavrin::gnss
