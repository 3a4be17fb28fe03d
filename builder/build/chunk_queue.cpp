/*
 * Passes chunks between threads in first-in, first-out order, and holds handovers by chunk number
 * until they are taken. Both classes guard their state with a mutex and notify after releasing it.
 * Closing or cancelling ends the waits but discards nothing already stored.
 */
#include "build/chunk_queue.h"

namespace zbook {

bool ChunkQueue::try_push(PgnChunk &chunk)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A refused chunk has not been moved from, so the caller still holds it whole.
        if (ready_.size() >= capacity_)
            return false;
        ready_.push_back(std::move(chunk));
    }
    ready_signal_.notify_one();
    return true;
}

std::optional<PgnChunk> ChunkQueue::pop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    ready_signal_.wait(lock, [&] { return !ready_.empty() || closed_; });
    // Empty here means closed: chunks queued before the close are still delivered.
    if (ready_.empty())
        return std::nullopt;
    std::optional<PgnChunk> chunk(std::move(ready_.front()));
    ready_.pop_front();
    return chunk;
}

std::optional<PgnChunk> ChunkQueue::try_pop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready_.empty())
        return std::nullopt;
    std::optional<PgnChunk> chunk(std::move(ready_.front()));
    ready_.pop_front();
    return chunk;
}

void ChunkQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    ready_signal_.notify_all();
}

void ChunkChain::hand_over(std::uint64_t chunk, PgnHandover handover)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handovers_[chunk] = std::move(handover);
    }
    // Waiters may want different numbers; notify_one could wake the wrong one and leave the right
    // one asleep.
    made_.notify_all();
}

std::optional<PgnHandover> ChunkChain::take_if_made(std::uint64_t chunk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = handovers_.find(chunk);
    if (found == handovers_.end())
        return std::nullopt;
    std::optional<PgnHandover> handover(std::move(found->second));
    handovers_.erase(found);
    return handover;
}

PgnHandover ChunkChain::take(std::uint64_t chunk)
{
    std::unique_lock<std::mutex> lock(mutex_);
    made_.wait(lock, [&] { return cancelled_ || handovers_.count(chunk) > 0; });
    const auto found = handovers_.find(chunk);
    // Only cancellation leads here; a handover already made is still returned after it.
    if (found == handovers_.end())
        return {};
    PgnHandover handover = std::move(found->second);
    handovers_.erase(found);
    return handover;
}

void ChunkChain::cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    made_.notify_all();
}

} // namespace zbook
