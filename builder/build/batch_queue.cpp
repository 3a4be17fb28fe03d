/*
 * Passes filled batches from the reading thread to the workers and returns emptied ones for reuse,
 * all under one mutex. Only pop() waits.
 */
#include "build/batch_queue.h"

namespace zbook {

// On false the batch still belongs to the caller; ownership moves only on success.
bool BatchQueue::try_push(std::unique_ptr<GameBatch> &batch)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ready_.size() >= capacity_)
            return false;
        ready_.push_back(std::move(batch));
    }
    ready_signal_.notify_one();
    return true;
}

std::unique_ptr<GameBatch> BatchQueue::pop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    ready_signal_.wait(lock, [&] { return !ready_.empty() || closed_; });
    // After close() the batches still queued are handed out first; null comes only when none is
    // left.
    if (ready_.empty())
        return nullptr;
    std::unique_ptr<GameBatch> batch = std::move(ready_.front());
    ready_.pop_front();
    return batch;
}

void BatchQueue::recycle(std::unique_ptr<GameBatch> batch)
{
    // The games stay in place, so their buffers can be filled again.
    batch->used = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(batch));
}

std::unique_ptr<GameBatch> BatchQueue::take_spare()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty())
        return std::make_unique<GameBatch>();
    std::unique_ptr<GameBatch> batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
}

void BatchQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    // Wakes all waiting workers, since each has to see the end.
    ready_signal_.notify_all();
}

} // namespace zbook
