#pragma once

// The LAS point record that a point LASzip read stands for, as the file stores it: what the LAZ
// reader and the editor's export digest when LASzip reads the points for them. The point is
// LASzip's laszip_point_struct; its header stays out of this one, as it pulls `using namespace
// std` into whatever includes it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavrin::desktop {

// The length of the record the point stands for in the point format (0 to 10).
std::size_t laszip_record_length(const void* laszip_point, unsigned format);
// Writes that record into laszip_record_length bytes at record; a wave packet's bytes are left as
// they were.
void laszip_write_record(const void* laszip_point, unsigned format, unsigned char* record);

// Lays the point out as a record of the point format (0 to 10) into record: the format's fields,
// its wave packet (when it has one, and which no digest takes) as the room held it, then the
// point's extra bytes.
void laszip_record_bytes(const void* laszip_point, unsigned format, std::vector<unsigned char>& record);

// The record's term of the file's digest (record_digest.hpp) at its place; record is room the
// call may reuse.
std::uint64_t laszip_record_term(const void* laszip_point, unsigned format, std::uint64_t place,
                                 std::vector<unsigned char>& record);

}  // namespace zavrin::desktop
