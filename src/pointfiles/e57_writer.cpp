/*
 * Writes a point cloud as an E57 file with one scan. write_e57_cloud checks the input, reserves
 * room for two headers, streams the points as packets, appends the XML and fills the headers in
 * last, because they hold lengths and offsets known only then. ScanLayout drives both the packet
 * encoder and the XML prototype, which must agree on the fields and their order. Offsets stored in
 * the file are physical and count the page checksums, while the section and XML lengths are
 * logical. The commit comes after all writes have succeeded.
 */
#include "pointfiles/e57_writer.hpp"

#include "platform/staged_file.hpp"
#include "pointfiles/e57_paged_output.hpp"
#include "pointfiles/guid_text.hpp"
#include "pointfiles/map_point_attributes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace zavrin::desktop {

namespace {

constexpr std::size_t kFileHeaderSize = 48;
constexpr std::size_t kSectionHeaderSize = 32;
// The packet header keeps the length minus one in 16 bits, so 65,536 is the largest length it can
// express.
constexpr std::size_t kMaxPacketSize = 65536;
constexpr const char* kLibraryVersion = "Obrelle Capture E57 writer";
// GPS time began 1980-01-06; 18 leap seconds separate it from UTC since 2017.
constexpr double kGpsEpochUnixSeconds = 315964800.0;
// Added, not subtracted, because GPS time has no leap seconds and so runs ahead of UTC.
constexpr double kGpsLeapSeconds = 18.0;

// Copies the value in host byte order; E57's binary fields are little-endian, so the host must be
// too. memcpy is needed because targets may be unaligned: with three streams the doubles start at
// byte 12 of the packet.
template <typename T>
void store(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

// record_bytes adds up one point's share of all the streams, although those bytes do not lie
// together in the packet: 24 for three doubles, 1 for intensity and 3 for colour, so at most 28.
struct ScanLayout {
    bool with_intensity = false;
    bool with_colour = false;
    std::size_t stream_count = 3;
    std::size_t record_bytes = 24;
    std::size_t records_per_packet = 0;
};

ScanLayout scan_layout(bool with_intensity, bool with_colour) {
    ScanLayout layout;
    layout.with_intensity = with_intensity;
    layout.with_colour = with_colour;
    layout.stream_count = 3 + (with_intensity ? 1 : 0) + (with_colour ? 3 : 0);
    layout.record_bytes = 24 + (with_intensity ? 1 : 0) + (with_colour ? 3 : 0);
    const std::size_t header = 6 + 2 * layout.stream_count;
    // The 3 reserves the largest possible padding, so a rounded-up packet still fits. Coordinates
    // alone give (65536 - 12 - 3) / 24 = 2,730 points, and all seven streams give (65536 - 20 - 3)
    // / 28 = 2,339.
    layout.records_per_packet = (kMaxPacketSize - header - 3) / layout.record_bytes;
    return layout;
}

// One data packet: header, then one bytestream per prototype field (doubles as raw bytes, the
// 0-255 integers bit-packed at 8 bits), padded to a multiple of 4 bytes.
std::size_t encode_packet(const ScanLayout& layout, std::span<const Vec3d> points,
                          std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                          std::size_t first, std::size_t count, std::uint8_t* out) {
    const std::size_t header = 6 + 2 * layout.stream_count;
    // Rounds up to a multiple of 4: one point with intensity takes 14 + 25 = 39 bytes and becomes
    // 40.
    const std::size_t length = (header + count * layout.record_bytes + 3) / 4 * 4;
    out[0] = 1;  // data packet
    out[1] = 0;  // flags
    store<std::uint16_t>(out + 2, static_cast<std::uint16_t>(length - 1));
    store<std::uint16_t>(out + 4, static_cast<std::uint16_t>(layout.stream_count));
    std::size_t at = 6;
    for (std::size_t s = 0; s < layout.stream_count; ++s, at += 2) {
        // The length of each bytestream. The largest, 8 bytes for each of 2,730 points, is 21,840
        // and fits 16 bits.
        store<std::uint16_t>(out + at, static_cast<std::uint16_t>(count * (s < 3 ? 8 : 1)));
    }
    std::uint8_t* stream = out + header;
    // All x values come first, then all y, then all z. This order, followed by intensity, red,
    // green and blue, must match the prototype in xml_section, since readers pair streams with
    // fields by position.
    for (int axis = 0; axis < 3; ++axis) {
        for (std::size_t i = 0; i < count; ++i) store<double>(stream + 8 * i, points[first + i][axis]);
        stream += 8 * count;
    }
    if (layout.with_intensity) {
        std::memcpy(stream, intensities.data() + first, count);
        stream += count;
    }
    if (layout.with_colour) {
        for (int channel = 0; channel < 3; ++channel) {
            for (std::size_t i = 0; i < count; ++i)
                stream[i] = truncated_colour_byte(colours[first + i][channel]);
            stream += count;
        }
    }
    // Clears the padding of at most 3 bytes; the buffer is reused, so bytes of the previous packet
    // would otherwise reach the file.
    std::memset(stream, 0, out + length - stream);
    return length;
}

// CDATA cannot hold "]]>" or most control characters; split the one and drop the others.
std::string cdata(const std::string& text) {
    std::string out = "<![CDATA[";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and dropped by the test
        // below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (text.compare(i, 3, "]]>") == 0) {
            // Ends one section after "]]" and opens the next with ">", which a parser joins back
            // into the original text. The extra step of 2 and the loop's own 1 pass over the three
            // characters.
            out += "]]]]><![CDATA[>";
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out + "]]>";
}

std::string number_text(double value) {
    char buffer[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // with a point as decimal sign in any locale.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string string_element(const char* name, const std::string& value, const std::string& indent) {
    if (value.empty()) return indent + "<" + name + " type=\"String\"/>\n";
    return indent + "<" + name + " type=\"String\">" + cdata(value) + "</" + name + ">\n";
}

// The value is inserted without escaping, so this is for numbers; free text goes through
// string_element.
std::string typed_element(const char* name, const char* type, const std::string& value,
                          const std::string& indent) {
    return indent + "<" + name + " type=\"" + type + "\">" + value + "</" + name + ">\n";
}

struct Bounds {
    Vec3d minimum;
    Vec3d maximum;
};

double gps_seconds_now() {
    const auto since_unix = std::chrono::system_clock::now().time_since_epoch();
    // Moves the Unix time to the GPS epoch, then adds the leap seconds: 1,700,000,000 becomes
    // 1,384,035,218.
    return std::chrono::duration<double>(since_unix).count() - kGpsEpochUnixSeconds + kGpsLeapSeconds;
}

std::string xml_section(const std::filesystem::path& path, const ScanLayout& layout, std::size_t count,
                        const Bounds& bounds, const std::string& coordinate_metadata) {
    static const char* axis_names[3] = {"x", "y", "z"};
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\">\n";
    xml += string_element("formatName", "ASTM E57 3D Imaging Data File", "  ");
    xml += string_element("guid", make_guid_text(), "  ");
    xml += typed_element("versionMajor", "Integer", "1", "  ");
    xml += typed_element("versionMinor", "Integer", "0", "  ");
    xml += string_element("e57LibraryVersion", kLibraryVersion, "  ");
    xml += string_element("coordinateMetadata", coordinate_metadata, "  ");
    xml += "  <creationDateTime type=\"Structure\">\n";
    xml += typed_element("dateTimeValue", "Float", number_text(gps_seconds_now()), "    ");
    xml += typed_element("isAtomicClockReferenced", "Integer", "0", "    ");
    xml += "  </creationDateTime>\n";
    xml += "  <data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
    xml += "    <vectorChild type=\"Structure\">\n";
    const std::string in = "      ";
    xml += string_element("guid", make_guid_text(), in);
    xml += string_element("name", path.stem().string(), in);
    xml += string_element("description", "Obrelle Capture map", in);
    if (layout.with_intensity) {
        xml += in + "<intensityLimits type=\"Structure\">\n";
        xml += typed_element("intensityMinimum", "Integer", "0", in + "  ");
        xml += typed_element("intensityMaximum", "Integer", "255", in + "  ");
        xml += in + "</intensityLimits>\n";
    }
    if (layout.with_colour) {
        xml += in + "<colorLimits type=\"Structure\">\n";
        for (const char* channel : {"Red", "Green", "Blue"}) {
            xml += typed_element(("color" + std::string(channel) + "Minimum").c_str(), "Integer", "0",
                                 in + "  ");
            xml += typed_element(("color" + std::string(channel) + "Maximum").c_str(), "Integer", "255",
                                 in + "  ");
        }
        xml += in + "</colorLimits>\n";
    }
    xml += in + "<cartesianBounds type=\"Structure\">\n";
    for (int axis = 0; axis < 3; ++axis) {
        xml += typed_element((std::string(axis_names[axis]) + "Minimum").c_str(), "Float",
                             number_text(bounds.minimum[axis]), in + "  ");
        xml += typed_element((std::string(axis_names[axis]) + "Maximum").c_str(), "Float",
                             number_text(bounds.maximum[axis]), in + "  ");
    }
    xml += in + "</cartesianBounds>\n";
    // The offset of the section header, right behind the file header. It lies in the first page,
    // before any checksum, so its physical and logical offsets are equal.
    xml += in + "<points type=\"CompressedVector\" fileOffset=\"" + std::to_string(kFileHeaderSize) +
           "\" recordCount=\"" + std::to_string(count) + "\">\n";
    xml += in + "  <prototype type=\"Structure\">\n";
    for (const char* field : {"cartesianX", "cartesianY", "cartesianZ"}) {
        xml += in + "    <" + field + " type=\"Float\" precision=\"double\"/>\n";
    }
    if (layout.with_intensity)
        xml += in + "    <intensity type=\"Integer\" minimum=\"0\" maximum=\"255\"/>\n";
    if (layout.with_colour) {
        for (const char* field : {"colorRed", "colorGreen", "colorBlue"}) {
            xml += in + "    <" + field + " type=\"Integer\" minimum=\"0\" maximum=\"255\"/>\n";
        }
    }
    xml += in + "  </prototype>\n";
    // An empty codec list leaves the fields to E57's default, the bit-pack codec, which is the
    // form encode_packet writes.
    xml += in + "  <codecs type=\"Vector\" allowHeterogeneousChildren=\"1\">\n" + in + "  </codecs>\n";
    xml += in + "</points>\n";
    xml += "    </vectorChild>\n  </data3D>\n";
    xml += "  <images2D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n  </images2D>\n";
    xml += "</e57Root>\n";
    return xml;
}

std::optional<Bounds> finite_bounds(std::span<const Vec3d> points) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starting from opposite infinities lets the first point set both ends. No points would leave
    // them inverted, but the caller has already turned an empty cloud away.
    Bounds bounds{{inf, inf, inf}, {-inf, -inf, -inf}};
    for (const Vec3d& p : points) {
        for (int axis = 0; axis < 3; ++axis) {
            // One NaN or infinite coordinate rejects the whole cloud, before it can enter the
            // bounds or the file.
            if (!std::isfinite(p[axis])) return std::nullopt;
            bounds.minimum[axis] = std::min(bounds.minimum[axis], p[axis]);
            bounds.maximum[axis] = std::max(bounds.maximum[axis], p[axis]);
        }
    }
    return bounds;
}

std::array<std::uint8_t, kFileHeaderSize> file_header(std::uint64_t physical_length, std::uint64_t xml_offset,
                                                      std::uint64_t xml_length) {
    std::array<std::uint8_t, kFileHeaderSize> header{};
    std::memcpy(header.data(), "ASTM-E57", 8);
    // Format version 1.0, the same as versionMajor and versionMinor in the XML.
    store<std::uint32_t>(header.data() + 8, 1);
    store<std::uint32_t>(header.data() + 12, 0);
    store<std::uint64_t>(header.data() + 16, physical_length);
    store<std::uint64_t>(header.data() + 24, xml_offset);
    store<std::uint64_t>(header.data() + 32, xml_length);
    store<std::uint64_t>(header.data() + 40, E57PagedOutput::page_size);
    return header;
}

std::array<std::uint8_t, kSectionHeaderSize> section_header(std::uint64_t logical_length) {
    std::array<std::uint8_t, kSectionHeaderSize> header{};
    header[0] = 1;  // compressed vector section
    store<std::uint64_t>(header.data() + 8, logical_length);
    // The first packet follows both headers at logical offset 80, still in the first page and so
    // also physical offset 80.
    store<std::uint64_t>(header.data() + 16,
                         E57PagedOutput::physical_offset(kFileHeaderSize + kSectionHeaderSize));
    store<std::uint64_t>(header.data() + 24, 0);  // no index packets
    return header;
}

}  // namespace

bool write_e57_cloud(const std::filesystem::path& path, std::span<const Vec3d> points,
                     std::span<const std::uint8_t> intensities, std::span<const Vec3f> colours,
                     const std::string& coordinate_metadata) {
    // The input is checked in full before the file is opened, so a rejected cloud touches nothing
    // on disk. Intensities and colours are each optional, but when given need one entry per point.
    if (points.empty() || !is_absent_or_per_point(intensities, points.size()) ||
        !is_absent_or_per_point(colours, points.size())) {
        return false;
    }
    const std::optional<Bounds> bounds = finite_bounds(points);
    if (!bounds) return false;
    const ScanLayout layout = scan_layout(!intensities.empty(), !colours.empty());

    platform::StagedFile file;
    if (!file.open(path)) return false;
    E57PagedOutput output(file);
    // Header and section header are placeholders until the lengths are known.
    const std::array<std::uint8_t, kFileHeaderSize + kSectionHeaderSize> placeholder{};
    // Takes up the first 80 logical bytes, so that the packets land at the offsets the headers
    // will name.
    if (!output.append(placeholder)) return false;

    // One buffer serves all the packets, since records_per_packet keeps each within this size.
    std::vector<std::uint8_t> packet(kMaxPacketSize);
    for (std::size_t first = 0; first < points.size(); first += layout.records_per_packet) {
        // The last packet takes what is left: 5,000 points with coordinates alone go out as 2,730
        // and 2,270.
        const std::size_t count = std::min(layout.records_per_packet, points.size() - first);
        const std::size_t length =
            encode_packet(layout, points, intensities, colours, first, count, packet.data());
        if (!output.append({packet.data(), length})) return false;
    }
    // Must be taken before the XML is appended. It includes the section header's own 32 bytes, as
    // only the file header is subtracted.
    const std::uint64_t section_length = output.logical_size() - kFileHeaderSize;

    const std::string xml = xml_section(path, layout, points.size(), *bounds, coordinate_metadata);
    // Also taken before the append, which moves the logical size on. A logical size of 2,100 is
    // two full pages and 60 bytes, so the XML starts at 2 * 1024 + 60 = 2,108.
    const std::uint64_t xml_offset = E57PagedOutput::physical_offset(output.logical_size());
    if (!output.append({reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()})) return false;
    // Already counts the unfinished page as whole, so it equals the size after finish() has padded
    // it.
    const std::uint64_t physical_length = output.physical_size();

    const auto header = file_header(physical_length, xml_offset, xml.size());
    const auto section = section_header(section_length);
    // The order matters: finish() seals and writes the first page, so both patches must be in it
    // by then. The first failure stops the chain before commit().
    return output.patch_first_page(0, header) && output.patch_first_page(kFileHeaderSize, section) &&
           output.finish() && file.commit();
}

}  // namespace zavrin::desktop
