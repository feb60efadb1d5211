// Feeds arbitrary bytes to every reading path of the MCAP library: opening, the summary with
// its fallback scan, messages in file order, metadata and the record-by-record reader.

#include "mcap/reader.hpp"
#include "mcap/record_reader.hpp"

#include <cstdint>

using namespace zavrin::mcap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteVector bytes(data, data + size);
    {
        MemoryInput input(bytes);
        RecordReader records(input, {}, [](const Status&) {});
        while (records.next()) {
        }
    }
    Reader reader;
    if (!reader.open(std::make_unique<MemoryInput>(std::move(bytes))).ok()) return 0;
    reader.read_summary([](const Status&) {});
    std::uint64_t total = 0;
    reader.read_messages([&](const MessageView& v) { total += v.message.data.size(); }, [](const Status&) {});
    reader.read_metadata([&](const Metadata& m) { total += m.metadata.size(); }, [](const Status&) {});
    return 0;
}
