/*
 * Passes cut chunks, turns at cutting files, and hand-overs between chunks from thread to thread.
 * Work enters one of two deques under the queue's mutex and leaves through take, which the
 * blocking calls reach after waiting on a shared condition variable. The chain has a mutex and a
 * map of its own, where the maker and the taker of a hand-over may arrive in either order. Closing
 * the queue still lets the chunks in it be taken, while cancelling the chain ends its waits.
 */
#include "run/chunk_queue.h"

#include <algorithm>

namespace zbook {
namespace {

// A thread goes on cutting the file it cut last unless another has more than this many bytes more left.
constexpr std::uintmax_t kLeadKept = 4 << 20;

} // namespace

bool ChunkQueue::try_push(PgnChunk &chunk)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked before the move, so a refused chunk is still whole in the caller's hands.
        if (ready_.size() >= capacity_)
            return false;
        ready_.push_back(std::move(chunk));
    }
    ready_signal_.notify_one();
    return true;
}

void ChunkQueue::give_turn(FileCutter &file)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.push_back(&file);
    }
    ready_signal_.notify_one();
}

bool ChunkQueue::pass_to_waiting(std::vector<PgnChunk> &chunks)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // All the chunks go in or none do. With capacity 8 and 6 ready, 3 more would make 9 and
        // are refused, however many threads wait.
        if (waiting_ <= ready_.size() || ready_.size() + chunks.size() > capacity_)
            return false;
        for (PgnChunk &chunk : chunks)
            ready_.push_back(std::move(chunk));
    }
    for (std::size_t woken = 0; woken < chunks.size(); ++woken)
        ready_signal_.notify_one();
    chunks.clear();
    return true;
}

// Chunks first, so that the reading thread's wait for room is short and what is cut is read before more is.
QueuedWork ChunkQueue::take(const FileCutter *last_cut)
{
    // The caller must hold mutex_. The result is empty after a timeout, a notice or a close that
    // left no chunk.
    QueuedWork work;
    if (!ready_.empty()) {
        work.chunk.emplace(std::move(ready_.front()));
        ready_.pop_front();
    } else if (!files_.empty() && !closed_) {
        auto file = std::max_element(files_.begin(), files_.end(), [](const FileCutter *a, const FileCutter *b) {
            return a->bytes_left() < b->bytes_left();
        });
        const auto own = std::find(files_.begin(), files_.end(), last_cut);
        // With 10 MiB left in its own file, a thread stays there while the longest has 13, but
        // moves when that has 15.
        if (own != files_.end() && (*own)->bytes_left() + kLeadKept >= (*file)->bytes_left())
            file = own;
        work.file = *file;
        files_.erase(file);
    }
    return work;
}

QueuedWork ChunkQueue::pop(const FileCutter *last_cut)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    ready_signal_.wait(lock, [&] { return !ready_.empty() || !files_.empty() || closed_; });
    --waiting_;
    return take(last_cut);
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

QueuedWork ChunkQueue::pop_or_notice(const FileCutter *last_cut, std::uint64_t &seen,
                                     std::chrono::milliseconds most)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    // Comparing counts keeps a notice given before the wait from being lost: with seen at 3 and
    // notices_ at 4, it returns at once.
    ready_signal_.wait_for(lock, most,
                           [&] { return !ready_.empty() || !files_.empty() || notices_ != seen || closed_; });
    --waiting_;
    seen = notices_;
    return take(last_cut);
}

void ChunkQueue::notice()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++notices_;
    }
    // Threads in pop wait on the same signal and ignore notices, so waking just one could miss the
    // thread meant.
    ready_signal_.notify_all();
}

void ChunkQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    ready_signal_.notify_all();
}

bool ChunkQueue::closed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void ChunkChain::hand_over(Place chunk, PgnHandover handover)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Slot &slot = slots_[chunk];
    slot.handover = std::move(handover);
    // Signalled under the lock because the condition variable is on the waiter's stack, and the
    // waiter can't return and destroy it until the mutex is free.
    if (slot.waiter)
        slot.waiter->notify_one();
}

std::optional<PgnHandover> ChunkChain::take_if_made(Place chunk)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = slots_.find(chunk);
    if (found == slots_.end() || !found->second.handover)
        return std::nullopt;
    std::optional<PgnHandover> handover = std::move(found->second.handover);
    slots_.erase(found);
    return handover;
}

PgnHandover ChunkChain::take(Place chunk)
{
    std::condition_variable made;
    std::unique_lock<std::mutex> lock(mutex_);
    // This reference outlasts the wait, since a map's other insertions and erasures don't move its
    // elements.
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
