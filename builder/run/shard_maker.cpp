#include "run/shard_maker.h"

#include "count/pair_runs.h"

#include <algorithm>
#include <exception>

namespace zbook {

ShardMaker::ShardMaker(std::vector<WorkerResult> &results, const SpillFolder &spill, const Options &options)
    : results_(results), spill_(spill), options_(options), recording_(results.size()), makers_(results.size() - 1),
      shards_ahead_(std::max<std::size_t>(16, 2 * results.size())), states_(PairTable::kShards),
      made_(PairTable::kShards)
{
    tables_.reserve(results.size());
    for (const WorkerResult &result : results)
        tables_.push_back(&result.pairs);
}

bool ShardMaker::finish_recording(PairTable &own)
{
    // A table's cache of common pairs goes into its shards on the thread that filled it, since threads making
    // shards of one table may share nothing; the others are not kept waiting if that fails.
    std::exception_ptr failure;
    try {
        own.flush_common_pairs();
    } catch (...) {
        failure = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (--recording_ == 0) {
        plans_ = spill_.run_count() == 0 && !options_.uses_counts();
        all_recorded_.notify_all();
    }
    if (failure)
        std::rethrow_exception(failure);
    all_recorded_.wait(lock, [&] { return recording_ == 0 || cancelled_; });
    return !cancelled_;
}

void ShardMaker::make_shards()
{
    SortScratch scratch;
    while (wait_for_room() && make_next(scratch)) {
    }
}

void ShardMaker::written(std::size_t shard)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = shard + 1;
    }
    room_.notify_all();
}

ShardOutput &ShardMaker::made(std::size_t shard, SortScratch &scratch)
{
    while (states_[shard] != kMade) {
        if (claim(shard)) {
            make(shard, scratch);
            break;
        }
        // Another thread is making it: rather than wait, make one that is needed later.
        if (has_room() && make_next(scratch))
            continue;
        // A thread that fails gives the shard back, to be taken here.
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return states_[shard] != kMaking; });
    }
    return made_[shard];
}

void ShardMaker::stop_making(std::size_t first, std::size_t threads)
{
    std::unique_lock<std::mutex> lock(mutex_);
    --makers_;
    done_.notify_all();
    done_.wait(lock, [&] { return made_count_ == states_.size() || cancelled_; });
    if (cancelled_ || !plans_)
        return;  // without planning, the writing thread merges from the tables' shards
    lock.unlock();
    for (std::size_t table = first; table < results_.size(); table += threads)
        results_[table].pairs.release();
}

void ShardMaker::wait_for_makers()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return makers_ == 0 || cancelled_; });
}

void ShardMaker::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    all_recorded_.notify_all();
    room_.notify_all();
    done_.notify_all();
}

bool ShardMaker::has_room()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return room_left();
}

// False once the build ended early.
bool ShardMaker::wait_for_room()
{
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return room_left() || cancelled_; });
    return !cancelled_;
}

bool ShardMaker::room_left() const
{
    return !plans_ || next_ >= states_.size() || next_ < written_ + shards_ahead_;
}

// Makes the first shard in book order that no thread has begun; false when none is left.
bool ShardMaker::make_next(SortScratch &scratch)
{
    for (std::size_t next = next_++; next < states_.size(); next = next_++)
        if (claim(next)) {
            make(next, scratch);
            return true;
        }
    return false;
}

bool ShardMaker::claim(std::size_t shard)
{
    std::uint8_t waiting = kWaiting;
    return states_[shard].compare_exchange_strong(waiting, kMaking);
}

void ShardMaker::make(std::size_t shard, SortScratch &scratch)
{
    try {
        if (plans_) {
            plan(shard, scratch);
        } else {
            for (WorkerResult &result : results_)
                result.pairs.sort_shard(shard, scratch);
        }
    } catch (...) {
        made_[shard] = ShardOutput();
        set_state(shard, kWaiting);
        throw;
    }
    set_state(shard, kMade);
}

void ShardMaker::plan(std::size_t shard, SortScratch &scratch)
{
    const PairSpan span = PairTable::sorted_shard_copy(tables_, shard, scratch);
    const auto records = std::size_t(span.end - span.begin);
    SpanCursor cursor({span});
    // The entries are encoded all at once: most positions have one, too few for a string append each. There is
    // at most one for each record, so room for that many spares the copies of a growing vector.
    std::vector<BookEntry> entries;
    entries.reserve(records);
    BookPlanner planner(options_.pair_rules(), options_.normalize, entries);
    merge_pairs({&cursor}, [&](const PairTotals &pair) { planner.add(pair); });
    planner.finish();
    ShardOutput &out = made_[shard];
    append_entries(out.encoded, entries);
    out.tally = planner.tally();
}

void ShardMaker::set_state(std::size_t shard, std::uint8_t state)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        states_[shard] = state;
        made_count_ += state == kMade;
    }
    done_.notify_all();
}

} // namespace zbook
