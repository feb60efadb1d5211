#pragma once

#include <string>

namespace zavrin::mcap {

enum class StatusCode {
    Success = 0,
    OpenFailed,
    FileExists,
    WriteFailed,
    NotOpen,
    InvalidArgument,
    ReadFailed,
    MagicMismatch,
    InvalidRecord,
    CrcMismatch,
    DecompressionFailed,
    UnsupportedCompression,
    Truncated,
    NoSummary,
};

// Result of every open, write and read: a code (0 = success) and an operator-readable message.
struct Status {
    StatusCode code = StatusCode::Success;
    std::string message;

    bool ok() const { return code == StatusCode::Success; }
    static Status success() { return {}; }
    static Status failure(StatusCode code, std::string message) { return {code, std::move(message)}; }
};

}  // namespace zavrin::mcap
