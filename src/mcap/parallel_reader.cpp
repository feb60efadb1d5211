#include "mcap/parallel_reader.hpp"

#include "mcap/chunk_unpack.hpp"
#include "mcap/record_reader.hpp"
#include "platform/byte_order.hpp"
#include "platform/crc32.hpp"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace zavrin::mcap {

namespace {

struct Definitions {
    std::map<std::uint16_t, Schema> schemas;
    std::map<std::uint16_t, Channel> channels;
};

bool same_schema(const Schema& a, const Schema& b) {
    return a.name == b.name && a.encoding == b.encoding && a.data == b.data;
}

bool same_channel(const Channel& a, const Channel& b) {
    return a.schema_id == b.schema_id && a.topic == b.topic && a.message_encoding == b.message_encoding &&
           a.metadata == b.metadata;
}

// Whether a Schema or Channel record says something other than `known` holds. Malformed
// records and schema id 0 are ignored, as the sequential reader ignores them.
bool redefines(const Definitions& known, std::uint8_t opcode, ByteSpan body) {
    if (opcode == std::uint8_t(Opcode::Schema)) {
        auto schema = parse_schema(body);
        if (!schema || schema->id == 0) return false;
        const auto found = known.schemas.find(schema->id);
        return found == known.schemas.end() || !same_schema(found->second, *schema);
    }
    if (opcode == std::uint8_t(Opcode::Channel)) {
        auto channel = parse_channel(body);
        if (!channel) return false;
        const auto found = known.channels.find(channel->id);
        return found == known.channels.end() || !same_channel(found->second, *channel);
    }
    return false;
}

// Takes a Schema or Channel record into `live`; true when that changed it.
bool apply_definition(Definitions& live, std::uint8_t opcode, ByteSpan body) {
    if (!redefines(live, opcode, body)) return false;
    if (opcode == std::uint8_t(Opcode::Schema)) {
        auto schema = parse_schema(body);
        live.schemas[schema->id] = std::move(*schema);
    } else {
        auto channel = parse_channel(body);
        live.channels[channel->id] = std::move(*channel);
    }
    return true;
}

bool is_definition(std::uint8_t opcode) {
    return opcode == std::uint8_t(Opcode::Schema) || opcode == std::uint8_t(Opcode::Channel);
}

// A problem found while decoding a unit, kept until the unit's turn in file order. A message on
// an undefined channel is only counted: the first of the whole file is reported.
struct Event {
    Status problem;
    bool unknown_channel = false;
    std::uint16_t channel_id = 0;
};

constexpr int kQueued = 1;
constexpr int kRunning = 2;
constexpr int kDone = 3;

struct Unit {
    std::uint8_t opcode = 0;
    std::uint64_t offset = 0;
    std::size_t slot = 0;  // also its place in the pool
    std::atomic<int> state{0};
    std::exception_ptr error;  // thrown by a handler while decoding
    ScratchBytes body;
    bool data_crc_checkable = true;  // as the record walk knew it when it reached this unit
    bool deferred = false;           // a chunk body left in the file, read by the worker
    std::uint64_t body_size = 0;
    bool read_failed = false;
    std::vector<Status> problems_before;  // found by the record reader on the way to this record
    std::shared_ptr<const Definitions> definitions;
    std::uint64_t definitions_version = 0;
    // Filled by decoding.
    std::vector<Event> events;
    ScratchBytes unpacked;
    bool stale = false;  // the chunk redefines a channel or schema: decode it again in order
    std::uint32_t record_crc = 0;

    bool carries_messages() const {
        return opcode == std::uint8_t(Opcode::Chunk) || opcode == std::uint8_t(Opcode::Message);
    }
};

struct Decoder {
    const ParallelReadHandlers& handlers;
    TimeRange range;
    bool filter_chunks;

    void message(Unit& unit, std::size_t slot, const Definitions& known, ByteSpan body) const {
        auto message = parse_message(body);
        if (!message) {
            unit.events.push_back({Status::failure(StatusCode::InvalidRecord, "malformed message record")});
            return;
        }
        if (!range.contains(message->log_time)) return;
        const auto channel = known.channels.find(message->channel_id);
        if (channel == known.channels.end()) {
            unit.events.push_back({Status{}, true, message->channel_id});
            return;
        }
        const auto schema = known.schemas.find(channel->second.schema_id);
        handlers.on_message(slot, MessageView{*message, channel->second,
                                              schema == known.schemas.end() ? nullptr : &schema->second});
    }

    bool wanted(const Chunk& chunk) const {
        if (!filter_chunks) return true;
        if (chunk.message_start_time == 0 && chunk.message_end_time == 0) return true;
        return !(chunk.message_end_time < range.start ||
                 (range.end != std::numeric_limits<std::uint64_t>::max() &&
                  chunk.message_start_time >= range.end));
    }

    // Decodes a chunk or top-level message unit. With `live` null it runs in parallel against
    // the unit's snapshot of the definitions and gives up (`stale`) on a chunk that changes
    // them; otherwise it runs in file order and applies the chunk's definitions to `live`.
    //
    // `body` is the unit's record body, `unpacked` where its chunk is unpacked: the worker's own
    // buffers in parallel, so that a thread reuses memory still in its cache.
    void unit(Unit& unit, ByteSpan body, ScratchBytes& unpacked, std::size_t slot, Definitions* live,
              std::uint64_t* version) const {
        const Definitions& known = live != nullptr ? *live : *unit.definitions;
        unit.events.clear();
        unit.stale = false;
        handlers.on_unit_start(slot);
        if (unit.opcode == std::uint8_t(Opcode::Message)) {
            message(unit, slot, known, body);
            return;
        }
        auto chunk = parse_chunk(body);
        if (!chunk) {
            unit.events.push_back(
                {Status::failure(StatusCode::InvalidRecord,
                                 "chunk at offset " + std::to_string(unit.offset) + " is malformed")});
            return;
        }
        if (!wanted(*chunk)) return;
        ByteSpan records;
        if (Status s = unpack_chunk(*chunk, unit.offset, true, unpacked, records); !s.ok()) {
            unit.events.push_back({std::move(s)});
            return;
        }
        if (live == nullptr && redefines_any(known, records, unit.offset)) {
            unit.stale = true;
            return;
        }
        ChunkRecordCursor cursor(records, unit.offset);
        std::optional<Status> damage;
        while (auto record = cursor.next(damage)) {
            if (record->opcode == std::uint8_t(Opcode::Message)) {
                message(unit, slot, known, record->body);
            } else if (live != nullptr && is_definition(record->opcode) &&
                       apply_definition(*live, record->opcode, record->body)) {
                ++*version;
            }
        }
        if (damage) unit.events.push_back({std::move(*damage)});
    }

    static bool redefines_any(const Definitions& known, ByteSpan records, std::uint64_t offset) {
        ChunkRecordCursor cursor(records, offset);
        std::optional<Status> damage;
        while (auto record = cursor.next(damage)) {
            if (is_definition(record->opcode) && redefines(known, record->opcode, record->body)) return true;
        }
        return false;
    }
};

// Reads a chunk's body on the worker that decodes it, so that the calling thread only walks the
// record prefixes.
bool read_deferred_body(Input& input, Unit& unit, ScratchBytes& body) {
    body.clear();  // nothing of the last chunk is worth moving if the buffer grows
    body.resize(std::size_t(unit.body_size));
    if (input.read(unit.offset + kRecordPrefixSize, body.size(), body.data())) return true;
    unit.read_failed = true;
    const std::string where = "could not read the record at offset " + std::to_string(unit.offset);
    unit.events.push_back({Status::failure(StatusCode::ReadFailed, where)});
    return false;
}

std::uint32_t record_crc(std::uint32_t crc, std::uint8_t opcode, ByteSpan body) {
    std::uint8_t prefix[kRecordPrefixSize];
    prefix[0] = opcode;
    const std::uint64_t length = body.size();
    platform::store_le(prefix + 1, length);
    crc = platform::crc32_update(crc, prefix, kRecordPrefixSize);
    return platform::crc32_update(crc, body.data(), body.size());
}

// Each worker's buffers for the chunk it reads and unpacks.
struct WorkerBuffers {
    ScratchBytes body;
    ScratchBytes unpacked;
};

}  // namespace

std::size_t parallel_read_slots() {
    const auto threads = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    // Three chunks a thread in flight, so that a thread never waits for one slow chunk, and the
    // slot the other records share.
    return std::clamp<std::size_t>(3 * threads + 1, 4, 16);
}

// The calling thread walks the records and keeps a window of units in flight in file order (one
// slot each for those that carry messages, the last slot shared by the others: they hand out no
// messages). Workers read, check and decode the chunks in any order, and the calling thread
// takes part while it waits; it finishes the oldest unit as soon as it is decoded (reports,
// definitions, data-section CRC, on_unit_done) and refills the window, so no thread waits for a
// whole batch.
Status read_messages_parallel(Reader& reader, const ParallelReadHandlers& handlers,
                              const ProblemCallback& on_problem, TimeRange range) {
    Input* input = reader.input();
    if (input == nullptr) return Status::failure(StatusCode::NotOpen, "the reader is not open");
    const auto report = [&](const Status& problem) {
        if (on_problem) on_problem(problem);
    };

    Definitions live;
    RecordReaderOptions options;
    options.expand_chunks = false;
    options.verify_crcs = false;  // chunks and the data section are checked here, on the workers
    options.stop_at_data_end = true;
    options.defer_chunk_bodies = true;
    if (reader.summary_ready()) {
        live.schemas = reader.summary().schemas;
        live.channels = reader.summary().channels;
        for (const auto& index : reader.summary().chunk_indexes)
            options.resync_offsets.push_back(index.chunk_start_offset);
    }
    // The definitions as the in-order stage last left them, for the record walk to hand to new
    // units; a unit decoded against an older version is decoded again in order.
    std::uint64_t version = 0;
    std::shared_ptr<const Definitions> published = std::make_shared<const Definitions>(live);
    std::uint64_t published_version = 0;

    std::vector<Status> pending;
    RecordReader records(*input, options, [&pending](const Status& problem) { pending.push_back(problem); });
    const Decoder decode{handlers, range, reader.summary_ready()};
    const std::size_t slots = parallel_read_slots();
    const std::size_t shared_slot = slots - 1;
    std::vector<Unit> units(shared_slot);
    std::vector<std::size_t> free_units(shared_slot);
    for (std::size_t i = 0; i < shared_slot; ++i) free_units[i] = shared_slot - 1 - i;
    tbb::enumerable_thread_specific<WorkerBuffers> buffers;

    const bool data_crc_stored = data_section_crc_stored(*input);
    bool data_crc_ok = data_crc_stored;
    std::uint32_t data_crc = platform::crc32(kMagic, 8);
    std::uint64_t unknown_channel_messages = 0;
    bool stopped = false;

    // The next record as a unit in a free place of the pool; null at the end.
    const auto walk = [&]() -> Unit* {
        auto record = records.next();
        if (!record) return nullptr;
        const std::size_t index = free_units.back();
        free_units.pop_back();
        Unit& unit = units[index];
        unit.slot = index;
        unit.problems_before.swap(pending);
        pending.clear();
        unit.opcode = record->opcode;
        unit.offset = record->offset;
        // A chunk's body is read into the worker's own buffer, which stays in its cache.
        if (!record->body_deferred) records.take_body(unit.body);
        unit.deferred = record->body_deferred;
        unit.body_size = record->body_size;
        unit.read_failed = false;
        unit.data_crc_checkable = records.data_crc_checkable();
        unit.definitions = published;
        unit.definitions_version = published_version;
        unit.events.clear();
        unit.stale = false;
        return &unit;
    };
    const auto work = [&](Unit& unit) {
        WorkerBuffers& own = buffers.local();
        if (unit.deferred && !read_deferred_body(*input, unit, own.body)) return;
        const ByteSpan body = unit.deferred ? ByteSpan(own.body) : ByteSpan(unit.body);
        if (unit.opcode == std::uint8_t(Opcode::Chunk) && data_crc_stored)
            unit.record_crc = record_crc(0, unit.opcode, body);
        decode.unit(unit, body, own.unpacked, unit.slot, nullptr, nullptr);
    };
    // Whichever thread comes first decodes the unit; the others leave it.
    const auto claim_and_work = [&](Unit& unit) {
        int queued = kQueued;
        if (!unit.state.compare_exchange_strong(queued, kRunning, std::memory_order_acq_rel)) return false;
        try {
            work(unit);
        } catch (...) {
            unit.error = std::current_exception();
        }
        unit.state.store(kDone, std::memory_order_release);
        return true;
    };
    const auto finish_unit = [&](Unit& unit) {
        const std::size_t slot = unit.carries_messages() ? unit.slot : shared_slot;
        for (const Status& problem : unit.problems_before) report(problem);
        if (unit.read_failed) data_crc_ok = false;
        if (unit.opcode == std::uint8_t(Opcode::DataEnd)) {
            auto data_end = parse_data_end(ByteSpan(unit.body));
            if (data_crc_ok && unit.data_crc_checkable && data_end && data_end->data_section_crc != 0 &&
                data_end->data_section_crc != data_crc) {
                report(Status::failure(StatusCode::CrcMismatch, "the data section fails its CRC check"));
            }
        } else if (data_crc_ok && unit.opcode == std::uint8_t(Opcode::Chunk)) {
            data_crc =
                platform::crc32_concatenate(data_crc, unit.record_crc, kRecordPrefixSize + unit.body_size);
        } else if (data_crc_ok) {
            data_crc = record_crc(data_crc, unit.opcode, ByteSpan(unit.body));
        }
        if (unit.carries_messages()) {
            if (unit.read_failed) {
                handlers.on_unit_start(slot);
            } else if (unit.stale || unit.definitions_version != version) {
                // Rare (a definition changed on the way): the worker's buffers have moved on,
                // so the body is read again here.
                if (unit.deferred && !read_deferred_body(*input, unit, unit.body)) {
                    handlers.on_unit_start(slot);
                } else {
                    decode.unit(unit, ByteSpan(unit.body), unit.unpacked, slot, &live, &version);
                }
            }
        } else {
            if (is_definition(unit.opcode) && apply_definition(live, unit.opcode, ByteSpan(unit.body)))
                ++version;
            handlers.on_unit_start(slot);
        }
        for (const Event& event : unit.events) {
            if (!event.unknown_channel) {
                report(event.problem);
            } else if (unknown_channel_messages++ == 0) {
                report(Status::failure(StatusCode::InvalidRecord, "message on channel " +
                                                                      std::to_string(event.channel_id) +
                                                                      " that the file never defines"));
            }
        }
        if (!handlers.on_unit_done(slot)) stopped = true;
        if (version != published_version) {
            published = std::make_shared<const Definitions>(live);
            published_version = version;
        }
    };

    tbb::task_group workers;
    std::deque<std::size_t> in_flight;  // pool places, in file order
    try {
        bool at_end = false;
        while (!stopped) {
            while (!at_end && !free_units.empty()) {
                Unit* unit = walk();
                if (unit == nullptr) {
                    at_end = true;
                    break;
                }
                in_flight.push_back(unit->slot);
                if (unit->carries_messages()) {
                    unit->state.store(kQueued, std::memory_order_release);
                    workers.run([unit, &claim_and_work] { claim_and_work(*unit); });
                } else {
                    unit->state.store(kDone, std::memory_order_release);
                }
            }
            if (in_flight.empty()) break;
            Unit& oldest = units[in_flight.front()];
            while (oldest.state.load(std::memory_order_acquire) != kDone) {
                // Help rather than wait: the oldest first, else any unit no worker has taken.
                bool helped = claim_and_work(oldest);
                for (std::size_t i = 1; !helped && i < in_flight.size(); ++i)
                    helped = claim_and_work(units[in_flight[i]]);
                if (!helped) std::this_thread::yield();
            }
            in_flight.pop_front();
            if (oldest.error) std::rethrow_exception(std::exchange(oldest.error, nullptr));
            finish_unit(oldest);
            free_units.push_back(oldest.slot);
        }
    } catch (...) {
        workers.cancel();
        workers.wait();
        throw;
    }
    // Units still queued after a stop are only claimed, not decoded, by the tasks left.
    for (const std::size_t index : in_flight) {
        int queued = kQueued;
        units[index].state.compare_exchange_strong(queued, kDone);
    }
    workers.wait();
    if (!stopped) {
        for (const Status& problem : pending) report(problem);
    }
    if (unknown_channel_messages > 1) {
        report(Status::failure(
            StatusCode::InvalidRecord,
            std::to_string(unknown_channel_messages) + " messages on undefined channels were skipped"));
    }
    return Status::success();
}

}  // namespace zavrin::mcap
