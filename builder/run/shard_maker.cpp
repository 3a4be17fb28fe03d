#include "run/shard_maker.h"

#include <algorithm>
#include <exception>

namespace zbook {

ShardMaker::ShardMaker(std::vector<WorkerResult> &results, const Options &options, WritePart write)
    : results_(results), options_(options), write_(std::move(write)), recording_(results.size()),
      makers_(results.size() - 1), parts_ahead_(std::max<std::size_t>(16, 2 * results.size())),
      is_made_(std::max(PairTable::kShards, kRunParts)), outputs_(is_made_.size())
{
    tables_.reserve(results.size());
    for (const WorkerResult &result : results)
        tables_.push_back(&result.pairs);
}

bool ShardMaker::finish_recording(WorkerResult &own)
{
    // A table's cache of common pairs goes into its shards on the thread that filled it, since threads making
    // shards of one table may share nothing; the others are not kept waiting if that fails.
    std::exception_ptr failure;
    try {
        own.pairs.flush_common_pairs();
    } catch (...) {
        failure = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (--recording_ == 0) {
        runs_while_recording_ = own.spill->run_count();
        to_runs_ = runs_while_recording_ > 0 || options_.uses_counts();
        ready_ = !to_runs_;
        spilling_ = to_runs_ ? results_.size() : 0;
        all_recorded_.notify_all();
        room_.notify_all();
    }
    if (failure)
        std::rethrow_exception(failure);
    all_recorded_.wait(lock, [&] { return recording_ == 0 || cancelled_; });
    if (cancelled_ || !to_runs_)
        return !cancelled_;
    // Each thread sorts and writes its own table, all at once.
    lock.unlock();
    if (own.pairs.records() > 0)
        own.spill_pairs();
    own.pairs.release();
    lock.lock();
    if (--spilling_ == 0)
        all_recorded_.notify_all();
    all_recorded_.wait(lock, [&] { return spilling_ == 0 || cancelled_; });
    return !cancelled_;
}

void ShardMaker::use_runs(std::vector<std::unique_ptr<RunFile>> runs, std::size_t buffer_pairs,
                          std::vector<CountsReaders> counts_in, bool counts_out)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        runs_ = std::move(runs);
        run_buffer_pairs_ = buffer_pairs;
        counts_in_ = std::move(counts_in);
        counts_out_ = counts_out;
        parts_ = kRunParts;
        ready_ = true;
    }
    room_.notify_all();
}

void ShardMaker::close_runs()
{
    runs_.clear();
}

void ShardMaker::make_shards()
{
    Scratch scratch;
    for (;;) {
        std::size_t part = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            room_.wait(lock, [&] {
                return cancelled_ || (ready_ && (next_ == parts_ || next_ < written_count_ + parts_ahead_));
            });
            if (cancelled_ || next_ == parts_)
                return;
            part = next_++;
            if (next_ == parts_)
                room_.notify_all();
        }
        plan(part, scratch);
        write_in_turn(part);
    }
}

bool ShardMaker::wait_until_written()
{
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [&] { return written_count_ == parts_ || cancelled_; });
    return !cancelled_;
}

void ShardMaker::stop_making(std::size_t first, std::size_t threads)
{
    std::unique_lock<std::mutex> lock(mutex_);
    --makers_;
    made_.notify_all();
    made_.wait(lock, [&] { return made_count_ == parts_ || cancelled_; });
    if (cancelled_ || to_runs_)
        return;  // the tables went to runs
    lock.unlock();
    for (std::size_t table = first; table < results_.size(); table += threads)
        results_[table].pairs.release();
}

void ShardMaker::wait_for_makers()
{
    std::unique_lock<std::mutex> lock(mutex_);
    made_.wait(lock, [&] { return makers_ == 0 || cancelled_; });
}

void ShardMaker::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    all_recorded_.notify_all();
    made_.notify_all();
    room_.notify_all();
    written_.notify_all();
}

void ShardMaker::plan(std::size_t part, Scratch &scratch)
{
    if (to_runs_)
        return plan_from_runs(part, scratch);
    const PairSpan span = PairTable::sorted_shard_copy(tables_, part, scratch.sort);
    SpanCursor cursor({span});
    // The entries are encoded all at once: most positions have one, too few for a string append each. There is
    // at most one for each record, so room for that many spares the copies of a growing vector.
    std::vector<BookEntry> entries;
    entries.reserve(std::size_t(span.end - span.begin));
    BookPlanner planner(options_.pair_rules(), options_.normalize, entries);
    merge_pairs({&cursor}, [&](const PairTotals &pair) { planner.add(pair); });
    planner.finish();
    ShardOutput &out = outputs_[part];
    append_entries(out.encoded, entries);
    out.tally = planner.tally();
}

void ShardMaker::plan_from_runs(std::size_t part, Scratch &scratch)
{
    std::vector<PairCursor *> sources;
    std::size_t records = 0;
    if (scratch.counts.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!counts_in_.empty()) {
            scratch.counts = std::move(counts_in_.back());
            counts_in_.pop_back();
        }
    }
    // The key past the last part wraps to 0, as a counts reader takes the end of the key space.
    const std::uint64_t from = std::uint64_t(part) << (64 - kRunPartBits);
    const std::uint64_t to = from + (std::uint64_t(1) << (64 - kRunPartBits));
    for (const std::unique_ptr<CountsReader> &counts : scratch.counts) {
        counts->restart(from, to);
        sources.push_back(counts.get());
    }
    while (scratch.runs.size() < runs_.size())
        scratch.runs.emplace_back(run_buffer_pairs_);
    for (std::size_t run = 0; run < runs_.size(); ++run) {
        const RunFile &file = *runs_[run];
        if (file.part_begin(part) == file.part_end(part))
            continue;
        scratch.runs[run].start(file, file.part_begin(part), file.part_end(part));
        sources.push_back(&scratch.runs[run]);
        records += std::size_t(file.part_end(part) - file.part_begin(part));
    }
    std::vector<BookEntry> entries;
    entries.reserve(records);
    BookPlanner planner(options_.pair_rules(), options_.normalize, entries);
    ShardOutput &out = outputs_[part];
    if (counts_out_) {
        CountsEncoder &counts = scratch.encoder;
        merge_pairs(sources, [&](const PairTotals &pair) {
            counts.add(pair);
            planner.add(pair);
        });
        out.counts = counts.take(true);
    } else {
        merge_pairs(sources, [&](const PairTotals &pair) { planner.add(pair); });
    }
    planner.finish();
    append_entries(out.encoded, entries);
    out.tally = planner.tally();
}

// Whichever thread finds the next part in turn made, and no thread writing, writes it and every one after it made
// meanwhile; a part made while another thread writes is left to that one, which looks again after each write.
void ShardMaker::write_in_turn(std::size_t made)
{
    std::unique_lock<std::mutex> lock(mutex_);
    is_made_[made] = true;
    if (++made_count_ == parts_)
        made_.notify_all();
    if (writing_)
        return;
    writing_ = true;
    while (!cancelled_ && written_count_ < parts_ && is_made_[written_count_]) {
        const std::size_t part = written_count_;
        lock.unlock();
        write_(outputs_[part], double(part + 1) / double(parts_));
        lock.lock();
        written_count_ = part + 1;
        room_.notify_one();
    }
    writing_ = false;
    if (written_count_ == parts_)
        written_.notify_all();
}

} // namespace zbook
