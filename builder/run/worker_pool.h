#pragma once
// The threads of a build besides the reading one.
#include "run/chunk_queue.h"
#include "run/shard_maker.h"

#include <thread>
#include <utility>
#include <vector>

namespace zbook {

// Closes the queue and joins the workers also when reading ends by an exception.
class WorkerPool {
public:
    WorkerPool(ChunkQueue &queue, ChunkChain &chain, ShardMaker &maker) : queue_(queue), chain_(chain), maker_(maker)
    {
    }
    ~WorkerPool() { join(); }

    template <class Work>
    void start(Work work) { threads_.emplace_back(std::move(work)); }

    void join()
    {
        queue_.close();
        maker_.cancel();
        // Only a build that ends early leaves a thread waiting for a hand-over here.
        chain_.cancel();
        for (std::thread &thread : threads_)
            if (thread.joinable())
                thread.join();
    }

private:
    ChunkQueue &queue_;
    ChunkChain &chain_;
    ShardMaker &maker_;
    std::vector<std::thread> threads_;
};

} // namespace zbook
