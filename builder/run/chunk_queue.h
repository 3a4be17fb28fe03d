#pragma once
// How chunks of input travel from the reading thread to the threads that read and record them, and what the
// reading of each chunk hands to the next.
#include "pgn/pgn_chunks.h"
#include "run/file_cutter.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zbook {

// What a thread takes from the queue: a chunk to read, or else a file to cut on, whose turn it then holds.
struct QueuedWork {
    std::optional<PgnChunk> chunk;
    FileCutter *file = nullptr;

    explicit operator bool() const { return chunk || file; }
};

// A bounded queue of chunks that the reading thread cuts, and the files that any thread may cut on, one thread at
// a time each, when no chunk waits. When it is full the reading thread takes the oldest chunk itself, so no thread
// waits while there is work.
class ChunkQueue {
public:
    explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}

    // Takes the chunk only when there is room.
    bool try_push(PgnChunk &chunk);
    // A file's turn to be cut on, free for any thread: when it is added, and after each step but the last.
    void give_turn(FileCutter &file);
    // Takes the chunks just cut, for threads that wait for work, while the one that cut them keeps the file's turn
    // and goes on decoding; false, leaving them, when no thread waits beyond the chunks waiting, or there is no
    // room.
    bool pass_to_waiting(std::vector<PgnChunk> &chunks);
    // Waits for work; none once the input is over and every chunk was taken. Of the files, the one the thread cut
    // last comes first, so that it goes on where its decoder's state is in the cache, unless another is well
    // behind it: then the one with most bytes left, so that the files end about together.
    QueuedWork pop(const FileCutter *last_cut);
    std::optional<PgnChunk> try_pop();
    // Waits at most the given time for work, or for a notice later than the one seen, which it then updates.
    QueuedWork pop_or_notice(const FileCutter *last_cut, std::uint64_t &seen, std::chrono::milliseconds most);
    // Wakes the thread waiting in pop_or_notice, as when a file is cut to its end.
    void notice();
    void close();
    bool closed();

private:
    QueuedWork take(const FileCutter *last_cut);

    std::mutex mutex_;
    std::condition_variable ready_signal_;
    std::deque<PgnChunk> ready_;
    std::deque<FileCutter *> files_;
    const std::size_t capacity_;
    std::size_t waiting_ = 0;  // threads waiting for work
    std::uint64_t notices_ = 0;
    bool closed_ = false;
};

// The hand-overs between chunks, by the stream and index of the chunk that made each. A chunk is only ever
// waited for by the thread of the chunk after it, which began later, so the waits run towards the oldest chunk of
// each stream, whose thread waits for none.
class ChunkChain {
public:
    using Place = std::pair<std::uint64_t, std::uint64_t>;  // a chunk's stream, and its index there

    void hand_over(Place chunk, PgnHandover handover);
    // The chunk's hand-over once it is made, taken out.
    std::optional<PgnHandover> take_if_made(Place chunk);
    PgnHandover take(Place chunk);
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
    std::map<Place, Slot> slots_;
    bool cancelled_ = false;
};

} // namespace zbook
