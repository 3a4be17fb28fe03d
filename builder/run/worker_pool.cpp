/*
 * Starts threads early and holds them at a gate until the objects they work on exist. After start,
 * let_go stores those objects and opens the gate, and join ends the run whether or not it was
 * opened. The mutex guards the gate state.
 */
#include "run/worker_pool.h"

#include "input/thread_start.h"

#include <system_error>
#include <utility>

namespace zbook {

std::size_t WorkerPool::start(std::size_t count, std::function<void(std::size_t)> work)
{
    work_ = std::move(work);
    // Reserved first, so that push_back need not allocate once a thread is running.
    threads_.reserve(count);
    for (std::size_t w = 1; w <= count; ++w) {
        try {
            threads_.push_back(start_thread([this, w] {
                if (wait_to_go())
                    work_(w);
            }));
        } catch (const std::system_error &e) {
            // Running out of threads just leaves a smaller pool, whose size is returned.
            if (!no_thread_to_start(e))
                throw;
            break;
        }
    }
    return threads_.size();
}

void WorkerPool::let_go(ChunkQueue &queue, ChunkChain &chain, ShardMaker &maker)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = &queue;
        chain_ = &chain;
        maker_ = &maker;
        gate_state_ = Gate::Open;
    }
    gate_.notify_all();
}

void WorkerPool::join()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // If let_go never ran, the waiting threads wake and leave without calling work_.
        if (gate_state_ == Gate::Closed)
            gate_state_ = Gate::Shut;
    }
    gate_.notify_all();
    if (queue_) {
        queue_->close();
        maker_->cancel();
        // Only a build that ends early leaves a thread waiting for a hand-over here.
        chain_->cancel();
    }
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
}

bool WorkerPool::wait_to_go()
{
    std::unique_lock<std::mutex> lock(mutex_);
    gate_.wait(lock, [this] { return gate_state_ != Gate::Closed; });
    return gate_state_ == Gate::Open;
}

} // namespace zbook
