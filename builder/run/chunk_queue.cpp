#include "run/chunk_queue.h"

namespace zbook {

bool ChunkQueue::try_push(PgnChunk &chunk)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    Slot &slot = slots_[chunk];
    slot.handover = std::move(handover);
    if (slot.waiter)
        slot.waiter->notify_one();
}

std::optional<PgnHandover> ChunkChain::take_if_made(std::uint64_t chunk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = slots_.find(chunk);
    if (found == slots_.end() || !found->second.handover)
        return std::nullopt;
    std::optional<PgnHandover> handover = std::move(found->second.handover);
    slots_.erase(found);
    return handover;
}

PgnHandover ChunkChain::take(std::uint64_t chunk)
{
    std::condition_variable made;
    std::unique_lock<std::mutex> lock(mutex_);
    Slot &slot = slots_[chunk];
    slot.waiter = &made;
    made.wait(lock, [&] { return cancelled_ || slot.handover; });
    PgnHandover handover = slot.handover ? std::move(*slot.handover) : PgnHandover();
    slots_.erase(chunk);
    return handover;
}

void ChunkChain::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    for (auto &[chunk, slot] : slots_)
        if (slot.waiter)
            slot.waiter->notify_one();
}

} // namespace zbook
