#pragma once
// How games travel from the reading thread to the threads that record them.
#include "pgn/pgn_reader.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace zbook {

// Games of one file, handed from the reading thread to a worker.
struct GameBatch {
    std::uint32_t file = 0;
    std::uint64_t first_game = 0;  // ordinal of games[0] in the whole input
    std::vector<PgnGame> games;  // slots are reused, so their buffers keep their capacity
    std::size_t used = 0;
};

// Batches travel to the workers through a bounded queue; when it is full the reading thread records the
// batch itself, so no thread waits while there is work.
class BatchQueue {
public:
    explicit BatchQueue(std::size_t capacity) : capacity_(capacity) {}

    bool try_push(std::unique_ptr<GameBatch> &batch);
    // Null once the input is over and everything was taken.
    std::unique_ptr<GameBatch> pop();
    void recycle(std::unique_ptr<GameBatch> batch);
    std::unique_ptr<GameBatch> take_spare();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable ready_signal_;
    std::deque<std::unique_ptr<GameBatch>> ready_;
    std::vector<std::unique_ptr<GameBatch>> spare_;
    std::size_t capacity_;
    bool closed_ = false;
};

} // namespace zbook
