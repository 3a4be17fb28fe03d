#pragma once
// How chunks of input travel from the reading thread to the threads that read and record them, and what the
// reading of each chunk hands to the next.
#include "pgn/pgn_chunks.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace zbook {

// A bounded queue: when it is full the reading thread takes the oldest chunk itself, so no thread waits while
// there is work.
class ChunkQueue {
public:
    explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}

    // Takes the chunk only when there is room.
    bool try_push(PgnChunk &chunk);
    // Waits for a chunk; nothing once the input is over and every chunk was taken.
    std::optional<PgnChunk> pop();
    std::optional<PgnChunk> try_pop();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_signal_;
    std::deque<PgnChunk> ready_;
    const std::size_t capacity_;
    bool closed_ = false;
};

// The hand-overs between chunks, by the index of the chunk that made each. A chunk is only ever waited for by
// the thread of the chunk after it, which began later, so the waits run towards the oldest chunk, whose thread
// waits for none.
class ChunkChain {
public:
    void hand_over(std::uint64_t chunk, PgnHandover handover);
    // The chunk's hand-over once it is made, taken out.
    std::optional<PgnHandover> take_if_made(std::uint64_t chunk);
    PgnHandover take(std::uint64_t chunk);
    // Lets every wait go, with an empty hand-over, when the build ends early.
    void cancel();

private:
    struct Slot {
        std::optional<PgnHandover> handover;
        // The one thread that waits for it, woken alone: with many threads, waking them all at every hand-over
        // costs more than the waits.
        std::condition_variable *waiter = nullptr;
    };

    std::mutex mutex_;
    std::map<std::uint64_t, Slot> slots_;
    bool cancelled_ = false;
};

} // namespace zbook
