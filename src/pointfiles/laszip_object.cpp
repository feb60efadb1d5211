#include "pointfiles/laszip_object.hpp"

#include "platform/warnings.hpp"
#include "pointfiles/laz_layout.hpp"

#include <laszip/laszip_api.h>

namespace zavrin::desktop {

namespace {

constexpr std::size_t read_buffer_bytes = 262'144;  // as LASzip buffers the files it opens itself

// A header LASzip failed to read part-way: the records after the one it stopped at hold pointers
// it never set, and it would free them with the object. It is told that it read none, so that it
// frees only the list itself; the data of the records it did read is left behind.
void forget_records_read(void* pointer) {
    laszip_header_struct* header = nullptr;
    if (laszip_get_header_pointer(pointer, &header) == 0 && header != nullptr)
        header->number_of_variable_length_records = 0;
}

}  // namespace

LaszipObject::LaszipObject() {
    if (laszip_create(&pointer_) != 0) pointer_ = nullptr;
}

LaszipObject::~LaszipObject() {
    if (pointer_ == nullptr) return;
    if (reading_) laszip_close_reader(pointer_);
    laszip_destroy(pointer_);
}

std::string LaszipObject::open_reader(const std::filesystem::path& path, std::uint32_t selective) {
    const std::string damaged = "LAZ file could not be opened: its header or records are damaged";
    if (pointer_ == nullptr) return "could not create the LASzip decoder";
    if (reading_ || stream_ != nullptr) return "the LASzip decoder is already reading a file";
    stream_buffer_ = std::make_unique<char[]>(read_buffer_bytes);
    stream_ = std::make_unique<std::ifstream>();
    stream_->rdbuf()->pubsetbuf(stream_buffer_.get(), read_buffer_bytes);
    stream_->open(path, std::ios::binary);
    if (!*stream_) return "cannot open LAZ file";
    // The size of the file this stream reads, not of whatever the name leads to by now.
    stream_->seekg(0, std::ios::end);
    const std::streamoff size = stream_->tellg();
    if (size < 0) return "cannot determine LAZ file size";
    const LazLayout layout = check_laz_layout(*stream_, static_cast<std::uint64_t>(size));
    if (!layout.problem.empty()) return layout.problem;
    stream_->clear();
    stream_->seekg(0);
    if (laszip_decompress_selective(pointer_, selective) != 0) return "could not create the LASzip decoder";
    laszip_BOOL is_compressed = 0;
    if (laszip_open_reader_stream(pointer_, *stream_, &is_compressed) != 0) {
        laszip_CHAR* text = nullptr;
        if (laszip_get_error(pointer_, &text) == 0 && text != nullptr && text[0] != '\0')
            platform::report_warning("[laz] " + path.string() + ": " + damaged + " (LASzip: " + text + ")");
        forget_records_read(pointer_);
        return damaged;
    }
    reading_ = true;
    compressed_ = is_compressed != 0;
    return {};
}

}  // namespace zavrin::desktop
