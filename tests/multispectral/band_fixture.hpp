/*
 * Builds small TIFF band images for tests from plain structs that describe the pixels, the
 * metadata packet and the EXIF values. Data runs from a list of keys through the packet builder
 * into the file description, which the writer then turns into strips, an image directory and,
 * where asked for, an EXIF directory. The writer works in a fixed order, since the EXIF
 * directory's offset is known only after it is written and must then be put into the image
 * directory. A ready-made set of keys and EXIF values describes one complete band, and tests
 * change single entries of it to get the case they need.
 */
#pragma once

// Writes Sequoia-style band files with libtiff for the tests: 16-bit (or, to be refused, 8-bit
// or three-sample) strips, an XMP packet in attribute or element form and an EXIF directory
// with rational exposure, f-number and focal-plane resolution.

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::test_support {

// Selects how make_xmp_packet stores the keys: as attributes of one rdf:Description tag or as
// child elements inside it.
enum class XmpForm { attributes, elements };

struct XmpKey {
    std::string key;                  // without the "Camera:" prefix
    std::vector<std::string> values;  // more than one: an rdf:Seq in element form, commas in attribute form
};

// Keys and values are copied in as they stand, with no XML escaping, so they must not contain
// quotes, ampersands or angle brackets.
inline std::string make_xmp_packet(const std::vector<XmpKey>& keys, XmpForm form) {
    std::string packet =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:Camera=\"http://pix4d.com/camera/1.0/\"";
    if (form == XmpForm::attributes) {
        for (const auto& [key, values] : keys) {
            std::string joined;
            // The values 1, 2 and 3 become "1,2,3", with no comma at either end.
            for (std::size_t i = 0; i < values.size(); ++i) joined += (i > 0 ? "," : "") + values[i];
            packet += "\n   Camera:" + key + "=\"" + joined + "\"";
        }
        // In attribute form the description has no content, so the tag closes itself and needs no
        // end tag, unlike the element branch.
        packet += "/>\n";
    } else {
        packet += ">\n";
        for (const auto& [key, values] : keys) {
            packet += "   <Camera:" + key + ">";
            // A single value is written as bare text. Several values, or none at all, go through
            // rdf:Seq; an empty list gives a sequence without items.
            if (values.size() == 1) {
                packet += values.front();
            } else {
                packet += "\n    <rdf:Seq>\n";
                // The blanks around the value are part of the item's text, so a reader has to trim
                // them to get the value back.
                for (const auto& value : values) packet += "     <rdf:li> " + value + " </rdf:li>\n";
                packet += "    </rdf:Seq>\n   ";
            }
            packet += "</Camera:" + key + ">\n";
        }
        packet += "  </rdf:Description>\n";
    }
    packet += " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return packet;
}

// Zero or an empty string means that the tag is not written. The unit is the exception: it has no
// such value and is written only together with a positive focal-plane resolution.
struct ExifFields {
    double exposure_s = 0.0;
    double f_number = 0.0;
    std::uint16_t iso = 0;  // ISOSpeedRatings (0x8827)
    double focal_plane_x_resolution = 0.0;
    std::uint16_t focal_plane_unit = 4;
    std::string date_time;        // "YYYY:MM:DD hh:mm:ss"
    std::string sub_seconds;      // may be empty
    std::uint32_t iso_speed = 0;  // ISOSpeed (0x8833)
};

struct BandFile {
    std::uint32_t width = 16;
    std::uint32_t height = 12;
    std::uint16_t bits = 16;
    std::uint16_t samples = 1;
    std::uint16_t compression = COMPRESSION_NONE;
    std::vector<std::uint16_t> pixels;  // width x height; empty: a ramp
    std::optional<std::string> xmp;
    std::optional<ExifFields> exif;
};

// False when libtiff refused any step.
inline bool write_band_file(const std::filesystem::path& path, const BandFile& file) {
    // Mode "w" truncates, so writing to an existing path replaces the file.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    bool ok = true;
    // TIFFSetField is variadic and nothing converts its arguments, so their types must be the ones
    // libtiff reads for each tag. The struct's field widths and the explicit casts below see to
    // that.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, file.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, file.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, file.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, file.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, file.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Four rows to a strip split the default 12 rows into three strips, so a reader has to cross
    // strip borders.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t{4});
    TIFFSetField(tif, TIFFTAG_COMPRESSION, file.compression);
    if (file.xmp) {
        TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(file.xmp->size()), file.xmp->data());
    }
    // The real offset does not exist yet; this zero holds the tag's place until the end of the
    // function.
    if (file.exif) TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t{0});
    // The default band needs 16 x 1 x 16 / 8 = 32 bytes a row, and three samples make it 96.
    const std::size_t row_bytes = std::size_t(file.width) * file.samples * file.bits / 8;
    std::vector<std::uint8_t> row(row_bytes);
    for (std::uint32_t r = 0; r < file.height && ok; ++r) {
        for (std::size_t i = 0; i < std::size_t(file.width) * file.samples; ++i) {
            // Without given pixels the value encodes its place: row 5, sample 7 holds 1000 + 50 +
            // 7 = 1057, so a shifted or swapped row shows up in a test.
            const std::uint16_t value = file.pixels.empty() ? std::uint16_t(1000 + 10 * r + i)
                                                            : file.pixels[std::size_t(r) * file.width + i];
            if (file.bits == 16) {
                std::memcpy(row.data() + 2 * i, &value, 2);
            } else {
                // Keeps the low byte only, so 1000 is stored as 232.
                row[i] = std::uint8_t(value);
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), r, 0) >= 0;
    }
    // The image directory has to be on disk before the EXIF directory is started, because that
    // replaces the handle's current directory.
    ok = ok && TIFFWriteDirectory(tif);
    if (ok && file.exif) {
        const ExifFields& exif = *file.exif;
        // This call returns 0 on success, unlike the calls around it, where nonzero means success.
        ok = TIFFCreateEXIFDirectory(tif) == 0;
        if (exif.exposure_s > 0) TIFFSetField(tif, EXIFTAG_EXPOSURETIME, exif.exposure_s);
        if (exif.f_number > 0) TIFFSetField(tif, EXIFTAG_FNUMBER, exif.f_number);
        if (exif.iso > 0) {
            // This tag holds an array, so libtiff expects a count and a pointer even for one
            // value; ISOSpeed below takes a plain number.
            const std::uint16_t iso[1] = {exif.iso};
            TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, std::uint16_t{1}, iso);
        }
        if (exif.iso_speed > 0) TIFFSetField(tif, EXIFTAG_ISOSPEED, exif.iso_speed);
        if (exif.focal_plane_x_resolution > 0) {
            TIFFSetField(tif, EXIFTAG_FOCALPLANEXRESOLUTION, exif.focal_plane_x_resolution);
            TIFFSetField(tif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, exif.focal_plane_unit);
        }
        if (!exif.date_time.empty()) TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, exif.date_time.c_str());
        if (!exif.sub_seconds.empty())
            TIFFSetField(tif, EXIFTAG_SUBSECTIMEORIGINAL, exif.sub_seconds.c_str());
        std::uint64_t exif_offset = 0;
        ok = ok && TIFFWriteCustomDirectory(tif, &exif_offset);
        // Goes back to the image directory so that the offset lands there and not in the EXIF
        // directory just written. Rewriting is what then stores the changed tag in the file.
        ok = ok && TIFFSetDirectory(tif, 0);
        ok = ok && TIFFSetField(tif, TIFFTAG_EXIFIFD, exif_offset);
        ok = ok && TIFFRewriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace zavrin::test_support

namespace zavrin::test_support {

// A complete band's keys: 16 x 12 pixel lens with its centre at (8, 6) for a focal-plane
// resolution of 4 px/mm, sensor model (0.5, 100, 0), no vignetting terms.
inline std::vector<XmpKey> sequoia_band_keys(const std::string& band_name, const std::string& capture_id) {
    // The order matters to tests that replace an entry by position: RigRelatives is at index 9.
    // PrincipalPoint times the 4 px/mm from sequoia_exif gives the centre, 2 x 4 = 8 and 1.5 x 4 =
    // 6.
    return {{"BandName", {band_name}},
            {"CentralWavelength", {"660"}},
            {"WavelengthFWHM", {"40"}},
            {"CaptureUUID", {capture_id}},
            {"BlackCurrent", {"12.5"}},
            {"BandGain", {"2"}},
            {"Irradiance", {"0.8"}},
            {"SensorTemperature", {"31.5"}},
            {"SensorModel", {"0.5", "100", "0"}},
            {"RigRelatives", {"0", "0", "0"}},
            {"FisheyeAffineMatrix", {"1", "0", "0", "1"}},
            {"FisheyePolynomial", {"0", "10", "0", "0"}},
            {"PrincipalPoint", {"2", "1.5"}}};
}

inline ExifFields sequoia_exif(const std::string& date_time = "2018:04:13 08:06:58",
                               const std::string& sub = "123") {
    // Filled by position, so a new member in the middle of ExifFields would shift these values.
    // iso_speed is not given and stays 0, which leaves the ISOSpeed tag out.
    return ExifFields{0.01, 2.0, 100, 4.0, 4, date_time, sub};
}

}  // namespace zavrin::test_support

namespace zavrin::test_support {

// A complete band file; `adjust` may change the keys or the file before it is written.
inline bool write_sequoia_band(const std::filesystem::path& path, const std::string& band_name,
                               const std::string& capture_id,
                               const std::function<void(std::vector<XmpKey>&, BandFile&)>& adjust = {}) {
    auto keys = sequoia_band_keys(band_name, capture_id);
    BandFile file;
    file.exif = sequoia_exif();
    // Runs before the packet is built, so changed keys reach the file. A packet that adjust stores
    // in file.xmp itself is overwritten on the next line.
    if (adjust) adjust(keys, file);
    file.xmp = make_xmp_packet(keys, XmpForm::attributes);
    return write_band_file(path, file);
}

// Removes all entries with this key and does nothing if there are none.
inline void erase_key(std::vector<XmpKey>& keys, const std::string& key) {
    std::erase_if(keys, [&](const XmpKey& k) { return k.key == key; });
}

inline void set_key(std::vector<XmpKey>& keys, const std::string& key, std::vector<std::string> values) {
    // Erasing first keeps the key from appearing twice, which XML forbids for attributes. The new
    // entry goes to the end, so the positions of the keys behind the old one change.
    erase_key(keys, key);
    keys.push_back({key, std::move(values)});
}

}  // namespace zavrin::test_support
