#pragma once

// A LASzip reader handle and the decoding of its points into point columns. Internal to the
// LAZ reader.

#include "pointfiles/laszip_object.hpp"
#include "pointfiles/laz_layered_decoder.hpp"
#include "pointfiles/laz_pointwise_decoder.hpp"
#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zavrin::desktop::laz_detail {

// What every handle of one file decodes with.
struct LazDecodeRules {
    std::uint8_t point_format = 0;
    bool has_rgb = false;
    bool has_gps_time = false;
    float colour_scale = 1.0f / 65535.0f;
    double scale[3] = {1, 1, 1};
    double offset[3] = {0, 0, 0};
    // True when every coordinate a record's 32-bit integers can give is finite and within the
    // render-safe limit, so that no point needs its own check.
    bool coordinates_always_usable = false;
};

struct DecodedBatch;

// What the colour and time probes look at in a point.
struct LazProbePoint {
    std::uint16_t rgb[3] = {0, 0, 0};
    double gps_time = 0.0;
};

// Points [first, first + count) of the file with their columns; a failed decode keeps the
// points before the failure and the sentence.
struct LazBlock {
    std::uint64_t first = 0;
    PointChunk points;
    std::string error;        // empty when every point of the block decoded
    std::uint64_t count = 0;  // points the block covers, decoded or not
};

class LazHandle {
public:
    LazHandle();
    LazHandle(const LazHandle&) = delete;
    LazHandle& operator=(const LazHandle&) = delete;
    ~LazHandle();

    // Creates the decoder and opens the file, its layout checked first; false with error() set.
    // LASzip decompresses every field: the records it decodes are digested whole.
    bool open(const std::filesystem::path& path);
    // Decodes the points with the own decoder of body rather than LASzip; false with error() set.
    bool decode_with(std::shared_ptr<const PointwiseBody> body);
    bool decode_with(std::shared_ptr<const LayeredBody> body);
    const std::shared_ptr<const PointwiseBody>& pointwise_body() const { return body_; }
    const std::shared_ptr<const LayeredBody>& layered_body() const { return layered_body_; }
    void* raw() const { return handle_; }
    bool compressed() const { return compressed_; }
    const std::string& error() const { return error_; }

    // Logs LASzip's last error text for this handle as the detail of sentence; returns sentence.
    std::string library_error(const char* sentence) const;
    bool seek(std::uint64_t index, const char* fallback);
    // The position of the next point read() returns.
    std::uint64_t position() const { return position_; }
    // Decodes count points from the current position, appending them to out; on failure the
    // points before it stay in out and error holds the sentence.
    void decode(std::uint64_t count, const LazDecodeRules& rules, PointChunk& out, std::string& error);
    // Reads the next point's probed fields; false on failure.
    bool read_probe_point(LazProbePoint& point);
    bool read_point_buffer_missing() const {
        return own_ == nullptr && layered_ == nullptr && point_ == nullptr;
    }

private:
    // Reads count points into batch; the number read, fewer on failure with error set.
    std::size_t decode_batch_of(std::size_t count, const LazDecodeRules& rules, DecodedBatch& batch,
                                std::string& error);
    std::size_t decode_own_batch_of(std::size_t count, const LazDecodeRules& rules, DecodedBatch& batch,
                                    std::string& error);
    std::size_t decode_layered_batch_of(std::size_t count, const LazDecodeRules& rules, DecodedBatch& batch,
                                        std::string& error);

    LaszipObject laszip_;
    void* handle_ = nullptr;  // laszip_'s, once it reads the file
    void* point_ = nullptr;
    bool compressed_ = false;
    std::uint64_t position_ = 0;
    std::string error_;
    std::filesystem::path path_;
    std::unique_ptr<DecodedBatch> batch_;  // made on the first decode, kept for the next
    std::shared_ptr<const PointwiseBody> body_;
    std::unique_ptr<PointwiseDecoder> own_;  // when set, decodes in LASzip's place
    std::shared_ptr<const LayeredBody> layered_body_;
    std::unique_ptr<LayeredDecoder> layered_;  // when set, decodes in LASzip's place
};

}  // namespace zavrin::desktop::laz_detail
