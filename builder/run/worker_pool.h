#pragma once
// The threads of a build besides the reading one.
#include "run/chunk_queue.h"
#include "run/shard_maker.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zbook {

// Started before anything they use is made, so that the build is sized by the threads the system gives, and let
// go once it is; joined also when the build ends by an exception.
class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool() { join(); }
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Starts up to count threads, numbered from 1, each to run work with its number once let go; fewer where the
    // system starts no more. Returns how many started.
    std::size_t start(std::size_t count, std::function<void(std::size_t)> work);
    // Lets the threads run; join() then ends their waits on these.
    void let_go(ChunkQueue &queue, ChunkChain &chain, ShardMaker &maker);
    // Ends every wait of the threads, and returns once they have ended; those never let go run nothing.
    void join();

private:
    bool wait_to_go();

    std::function<void(std::size_t)> work_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable gate_;
    enum class Gate { Closed, Open, Shut } gate_state_ = Gate::Closed;
    ChunkQueue *queue_ = nullptr;
    ChunkChain *chain_ = nullptr;
    ShardMaker *maker_ = nullptr;
};

} // namespace zbook
