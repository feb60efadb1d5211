/*
 * Compresses chunk records into LZ4 frames and unpacks LZ4, zstd or uncompressed ones.
 * Lz4Compressor keeps one library context and writes each frame in three steps, begin, update and
 * end, into a buffer the caller reuses. decompress_chunk picks a decoder by the compression
 * string; both decoders run the same loop, which fills the output, enlarges it when full and stops
 * at the declared size, at the end of the data or at an error. A result of any other length than
 * declared is a failure.
 */
#include "mcap/compression.hpp"

#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>

namespace zavrin::mcap {

const char* compression_name(Compression compression) {
    return compression == Compression::Lz4 ? "lz4" : "";
}

// Defined here so that the LZ4 header stays out of the class's own header.
struct Lz4Compressor::Context {
    LZ4F_cctx* cctx = nullptr;
};

// A constructor has no status to return, so a failed creation is kept as a null context and every
// later compress call reports it.
Lz4Compressor::Lz4Compressor() : context_(std::make_unique<Context>()) {
    if (LZ4F_isError(LZ4F_createCompressionContext(&context_->cctx, LZ4F_VERSION))) {
        context_->cctx = nullptr;
    }
}

Lz4Compressor::~Lz4Compressor() {
    if (context_->cctx != nullptr) LZ4F_freeCompressionContext(context_->cctx);
}

Status Lz4Compressor::compress(ByteSpan input, ByteVector& out, std::size_t& size) {
    // Stays 0 on every failure. Since the buffer may be longer than the frame, this and not the
    // buffer's length says where the frame ends.
    size = 0;
    if (context_->cctx == nullptr) {
        return Status::failure(StatusCode::WriteFailed, "could not create an LZ4 compression context");
    }
    LZ4F_preferences_t prefs{};
    // Records the input length in the frame header; LZ4 then fails the end step if a different
    // number of bytes was fed in.
    prefs.frameInfo.contentSize = input.size();
    // LZ4F_compressBound leaves out the frame header, so its largest size is added. The whole
    // frame then fits and no step has to enlarge the buffer midway.
    const std::size_t bound = LZ4F_compressBound(input.size(), &prefs) + LZ4F_HEADER_SIZE_MAX + 16;
    if (out.size() < bound) out.resize(bound);
    std::size_t pos = 0;
    std::size_t n = LZ4F_compressBegin(context_->cctx, out.data(), out.size(), &prefs);
    if (LZ4F_isError(n)) {
        return Status::failure(StatusCode::WriteFailed,
                               std::string("LZ4 compression failed: ") + LZ4F_getErrorName(n));
    }
    pos += n;
    n = LZ4F_compressUpdate(context_->cctx, out.data() + pos, out.size() - pos, input.data(), input.size(),
                            nullptr);
    if (LZ4F_isError(n)) {
        return Status::failure(StatusCode::WriteFailed,
                               std::string("LZ4 compression failed: ") + LZ4F_getErrorName(n));
    }
    pos += n;
    // The update step may hold input back inside the context; this call flushes it and writes the
    // end mark, so its bytes count towards the frame too.
    n = LZ4F_compressEnd(context_->cctx, out.data() + pos, out.size() - pos, nullptr);
    if (LZ4F_isError(n)) {
        return Status::failure(StatusCode::WriteFailed,
                               std::string("LZ4 compression failed: ") + LZ4F_getErrorName(n));
    }
    size = pos + n;
    return Status::success();
}

namespace {

// Next output size: never more than the chunk declares, and never far beyond what the
// compressed bytes have produced so far (or could plausibly produce), so that a damaged size
// field cannot trigger a huge allocation.
std::size_t next_capacity(std::size_t produced, std::size_t input_size, std::uint64_t declared) {
    // With 1,000 input bytes and 1,000,000 declared, the sizes run 69,536, 139,072, 278,144,
    // 556,288 and then 1,000,000. Below the declared size each result exceeds what was produced,
    // so a full buffer always gains room and the loops move on.
    const std::uint64_t plausible =
        std::max<std::uint64_t>(std::uint64_t(produced) * 2, std::uint64_t(input_size) * 4 + 65536);
    return std::size_t(std::min<std::uint64_t>(declared, plausible));
}

Status size_mismatch(std::size_t produced, std::uint64_t declared) {
    return Status::failure(StatusCode::DecompressionFailed,
                           "chunk decompressed to " + std::to_string(produced) + " bytes instead of the " +
                               std::to_string(declared) + " it declares");
}

// One decompression context per thread, kept: a new one allocates and clears its block buffers
// on first use, for every chunk.
struct Lz4DecompressionContext {
    LZ4F_dctx* dctx = nullptr;
    Lz4DecompressionContext() {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION))) dctx = nullptr;
    }
    ~Lz4DecompressionContext() {
        if (dctx != nullptr) LZ4F_freeDecompressionContext(dctx);
    }
    // A copy would free the same context twice.
    Lz4DecompressionContext(const Lz4DecompressionContext&) = delete;
    Lz4DecompressionContext& operator=(const Lz4DecompressionContext&) = delete;
};

Status decompress_lz4(ByteSpan input, std::uint64_t declared, ScratchBytes& out) {
    // Threads that unpack chunks in parallel each get their own context, so no lock is needed; it
    // is freed when its thread ends.
    thread_local Lz4DecompressionContext context;
    LZ4F_dctx* dctx = context.dctx;
    if (dctx == nullptr) {
        return Status::failure(StatusCode::DecompressionFailed,
                               "could not create an LZ4 decompression context");
    }
    // An earlier chunk may have stopped in the middle of a frame; without the reset its leftover
    // state would be applied to this one.
    LZ4F_resetDecompressionContext(dctx);
    std::size_t in_pos = 0;
    std::size_t produced = 0;
    out.clear();
    out.resize(next_capacity(0, input.size(), declared));
    Status status;
    for (;;) {
        if (produced == out.size()) {
            if (produced == declared) {
                // Everything declared is there; any further output would overflow the chunk.
                std::uint8_t probe = 0;
                // One spare byte shows whether the data goes on past the declared size. If 100
                // bytes are declared and the frame holds more, the probe receives a byte and the
                // failure names 101, however many would follow.
                std::size_t dst = 1, src = input.size() - in_pos;
                const std::size_t r =
                    src == 0 ? 0 : LZ4F_decompress(dctx, &probe, &dst, input.data() + in_pos, &src, nullptr);
                if (!LZ4F_isError(r) && dst > 0)
                    status = size_mismatch(produced + 1, declared);
                else if (LZ4F_isError(r))
                    status =
                        Status::failure(StatusCode::DecompressionFailed,
                                        std::string("LZ4 decompression failed: ") + LZ4F_getErrorName(r));
                break;
            }
            out.resize(next_capacity(produced, input.size(), declared));
        }
        // Both sizes go in as the room and input available and come back as the bytes written and
        // consumed, which is why they are set anew on each pass.
        std::size_t dst = out.size() - produced;
        std::size_t src = input.size() - in_pos;
        const std::size_t r =
            LZ4F_decompress(dctx, out.data() + produced, &dst, input.data() + in_pos, &src, nullptr);
        if (LZ4F_isError(r)) {
            status = Status::failure(StatusCode::DecompressionFailed,
                                     std::string("LZ4 decompression failed: ") + LZ4F_getErrorName(r));
            break;
        }
        produced += dst;
        in_pos += src;
        // Tested before the stall check, so that a finished frame is not taken for a truncated
        // one.
        if (r == 0) break;  // frame complete
        // There was room for output, yet nothing was read or written: the input has run out before
        // the frame's end.
        if (src == 0 && dst == 0) {
            status = Status::failure(StatusCode::DecompressionFailed, "LZ4 data ends inside a frame");
            break;
        }
    }
    if (!status.ok()) return status;
    // Catches a frame that ends early, such as 80 bytes where 100 are declared.
    if (produced != declared) return size_mismatch(produced, declared);
    out.resize(produced);
    return Status::success();
}

Status decompress_zstd(ByteSpan input, std::uint64_t declared, ScratchBytes& out) {
    // Made anew for each call, unlike the LZ4 context. The loop below leaves by break and not by
    // return, so that every outcome reaches the one call that frees it.
    ZSTD_DStream* stream = ZSTD_createDStream();
    if (stream == nullptr) {
        return Status::failure(StatusCode::DecompressionFailed,
                               "could not create a zstd decompression context");
    }
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    std::size_t produced = 0;
    out.clear();
    out.resize(next_capacity(0, input.size(), declared));
    Status status;
    for (;;) {
        if (produced == out.size()) {
            if (produced == declared) {
                std::uint8_t probe = 0;
                ZSTD_outBuffer o{&probe, 1, 0};
                const std::size_t r = in.pos < in.size ? ZSTD_decompressStream(stream, &o, &in) : 0;
                if (ZSTD_isError(r))
                    status =
                        Status::failure(StatusCode::DecompressionFailed,
                                        std::string("zstd decompression failed: ") + ZSTD_getErrorName(r));
                else if (o.pos > 0)
                    status = size_mismatch(produced + 1, declared);
                break;
            }
            out.resize(next_capacity(produced, input.size(), declared));
        }
        ZSTD_outBuffer o{out.data() + produced, out.size() - produced, 0};
        const std::size_t before_in = in.pos;
        const std::size_t r = ZSTD_decompressStream(stream, &o, &in);
        if (ZSTD_isError(r)) {
            status = Status::failure(StatusCode::DecompressionFailed,
                                     std::string("zstd decompression failed: ") + ZSTD_getErrorName(r));
            break;
        }
        produced += o.pos;
        // Zero marks the end of one zstd frame only. If input remains, the next pass decodes the
        // following frame and appends its output.
        if (r == 0 && in.pos == in.size) break;
        if (o.pos == 0 && in.pos == before_in) {
            status = Status::failure(StatusCode::DecompressionFailed, "zstd data ends inside a frame");
            break;
        }
    }
    ZSTD_freeDStream(stream);
    if (!status.ok()) return status;
    if (produced != declared) return size_mismatch(produced, declared);
    out.resize(produced);
    return Status::success();
}

}  // namespace

Status decompress_chunk(const std::string& compression, ByteSpan input, std::uint64_t uncompressed_size,
                        ScratchBytes& out) {
    if (compression.empty()) {
        // Checked before copying, so a mismatch leaves the output untouched.
        if (input.size() != uncompressed_size) return size_mismatch(input.size(), uncompressed_size);
        out.assign(input);
        return Status::success();
    }
    if (compression == "lz4") return decompress_lz4(input, uncompressed_size, out);
    if (compression == "zstd") return decompress_zstd(input, uncompressed_size, out);
    // Has its own status code, so a caller can tell an unknown compression from damaged data.
    return Status::failure(StatusCode::UnsupportedCompression,
                           "unsupported chunk compression \"" + compression + "\"");
}

}  // namespace zavrin::mcap
