#include "book/build.h"

#include "book/book.h"
#include "book/inputs.h"
#include "book/pair_runs.h"
#include "book/pgn_reader.h"
#include "book/pgn_source.h"
#include "book/recorder.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace zbook {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatchGames = 256;
constexpr std::size_t kReasonsShown = 5;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kWriteChunk = 1 << 20;
constexpr std::size_t kMaxOpenRuns = 64;
// Memory a build takes besides its tables: the read block, the batches in flight, buffers.
constexpr std::uint64_t kFixedMemory = 16 << 20;
// The least a table may take before it spills, so a tiny budget still makes runs of some size.
constexpr std::size_t kLeastTableBudget = 256 << 10;
constexpr std::size_t kSkipKindsCounted = 1000;  // per thread, so that odd input cannot grow the tally unbounded

// Games of one file, handed from the reading thread to a worker.
struct GameBatch {
    std::uint32_t file = 0;
    std::uint64_t first_game = 0;  // ordinal of games[0] in the whole input
    std::vector<PgnGame> games;  // slots are reused, so their buffers keep their capacity
    std::size_t used = 0;
};

struct Problem {
    std::uint64_t game;  // ordinal in the whole input, which orders problems whatever thread found them
    std::uint32_t file;
    std::uint64_t line;
    GameStatus status;
    std::string reason;
};

bool comes_before(const Problem &a, const Problem &b)
{
    return a.game < b.game;
}

// What one thread gathers; merged once all input is read.
struct WorkerResult {
    PairTable pairs;
    std::size_t pairs_budget = 0;  // bytes the table may take before it goes to a run on disk
    SpillFolder *spill = nullptr;
    std::uint64_t damaged = 0;
    std::uint64_t skipped = 0;
    std::vector<Problem> first_problems;  // the earliest in input order, at most kReasonsShown
    std::map<std::string, std::uint64_t> skip_kinds;  // games skipped for each kind of reason

    void note(std::uint64_t game, std::uint32_t file, GameOutcome &&outcome)
    {
        (outcome.status == GameStatus::Damaged ? damaged : skipped) += 1;
        if (outcome.status == GameStatus::Skipped) {
            const auto found = skip_kinds.find(outcome.kind);
            if (found != skip_kinds.end())
                ++found->second;
            else if (skip_kinds.size() < kSkipKindsCounted)
                skip_kinds.emplace(std::move(outcome.kind), 1);
        }
        Problem problem{game, file, outcome.line, outcome.status, std::move(outcome.reason)};
        if (first_problems.size() == kReasonsShown) {
            if (!comes_before(problem, first_problems.back()))
                return;
            first_problems.pop_back();
        }
        first_problems.insert(std::upper_bound(first_problems.begin(), first_problems.end(), problem, comes_before),
                              std::move(problem));
    }

    void process(const GameBatch &batch, const RecordRules &rules)
    {
        for (std::size_t i = 0; i < batch.used; ++i) {
            GameOutcome outcome = record_game(batch.games[i], rules, pairs);
            if (outcome.status != GameStatus::Recorded)
                note(batch.first_game + i, batch.file, std::move(outcome));
            if (pairs.memory() > pairs_budget)
                spill_pairs();
        }
    }

    void spill_pairs()
    {
        RunWriter run(spill->new_run());
        for (const PairSpan &span : pairs.sorted_spans())
            for (const PackedPair *pair = span.begin; pair != span.end; ++pair)
                run.add(*pair);
        run.close();
        pairs.clear();
    }
};

// Batches travel to the workers through a bounded queue; when it is full the reading thread records the
// batch itself, so no thread waits while there is work.
class BatchQueue {
public:
    explicit BatchQueue(std::size_t capacity) : capacity_(capacity) {}

    bool try_push(std::unique_ptr<GameBatch> &batch)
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

    // Null once the input is over and everything was taken.
    std::unique_ptr<GameBatch> pop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_signal_.wait(lock, [&] { return !ready_.empty() || closed_; });
        if (ready_.empty())
            return nullptr;
        std::unique_ptr<GameBatch> batch = std::move(ready_.front());
        ready_.pop_front();
        return batch;
    }

    void recycle(std::unique_ptr<GameBatch> batch)
    {
        batch->used = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(batch));
    }

    std::unique_ptr<GameBatch> take_spare()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty())
            return std::make_unique<GameBatch>();
        std::unique_ptr<GameBatch> batch = std::move(spare_.back());
        spare_.pop_back();
        return batch;
    }

    void close()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_signal_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_signal_;
    std::deque<std::unique_ptr<GameBatch>> ready_;
    std::vector<std::unique_ptr<GameBatch>> spare_;
    std::size_t capacity_;
    bool closed_ = false;
};

// What making one shard of the book leaves for the writing thread when it plans.
struct ShardOutput {
    std::string encoded;  // the shard's entries as the book holds them
    BookTally tally;
};

// When input ends, the threads make the book shard by shard, handed out one at a time in book order so that they
// finish together however unevenly the games were shared; none is handed out before every thread has stopped
// recording. Making a shard sorts it in every table and, unless runs wait on disk, merges the tables' pairs of
// that shard and plans their entries into bytes of its own: a shard holds every pair of its keys, so only
// writing the bytes in order is left to the writing thread. A shard's bytes wait for their turn, so no shard is
// begun more than 16 shards (two for each thread, with more than eight) ahead of the one being written: a slow
// disk must not let them pile up into a second copy of the book beside the tables. Runs span all shards, so
// with them the writing thread merges and plans everything from the sorted shards.
class ShardMaker {
public:
    ShardMaker(std::vector<WorkerResult> &results, const SpillFolder &spill, const Options &options)
        : results_(results), spill_(spill), options_(options), recording_(results.size()),
          shards_ahead_(std::max<std::size_t>(16, 2 * results.size())), states_(PairTable::kShards),
          made_(PairTable::kShards)
    {
    }

    // Called by each thread once it has recorded its last game into its own table; returns once every thread
    // has, false when the build ended early.
    bool finish_recording(PairTable &own)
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
            plans_ = spill_.run_count() == 0;
            all_recorded_.notify_all();
        }
        if (failure)
            std::rethrow_exception(failure);
        all_recorded_.wait(lock, [&] { return recording_ == 0 || cancelled_; });
        return !cancelled_;
    }

    // Whether making a shard plans its entries; known once every thread has finished recording.
    bool plans() const { return plans_; }

    // What a thread needs to make shards: one sort buffer for each table.
    std::vector<SortScratch> thread_scratch() const { return std::vector<SortScratch>(results_.size()); }

    // Makes shards that no thread has begun until none is left.
    void make_shards()
    {
        std::vector<SortScratch> scratch = thread_scratch();
        while (wait_for_room() && make_next(scratch)) {
        }
    }

    // Called by the writing thread once a shard's bytes are written.
    void written(std::size_t shard)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            written_ = shard + 1;
        }
        room_.notify_all();
    }

    // The shard once made: made here if no thread has begun it. Without planning, the tables' shard is left
    // sorted in its blocks.
    ShardOutput &made(std::size_t shard, std::vector<SortScratch> &scratch)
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

    // Lets threads waiting for the others go without making shards, when the build ends early.
    void cancel()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        all_recorded_.notify_all();
        room_.notify_all();
    }

private:
    enum : std::uint8_t { kWaiting, kMaking, kMade };

    bool has_room()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return room_left();
    }

    // False once the build ended early.
    bool wait_for_room()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return room_left() || cancelled_; });
        return !cancelled_;
    }

    bool room_left() const
    {
        return !plans_ || next_ >= states_.size() || next_ < written_ + shards_ahead_;
    }

    // Makes the first shard in book order that no thread has begun; false when none is left.
    bool make_next(std::vector<SortScratch> &scratch)
    {
        for (std::size_t next = next_++; next < states_.size(); next = next_++)
            if (claim(next)) {
                make(next, scratch);
                return true;
            }
        return false;
    }

    bool claim(std::size_t shard)
    {
        std::uint8_t waiting = kWaiting;
        return states_[shard].compare_exchange_strong(waiting, kMaking);
    }

    void make(std::size_t shard, std::vector<SortScratch> &scratch)
    {
        try {
            if (plans_) {
                plan(shard, scratch);
            } else {
                for (WorkerResult &result : results_)
                    result.pairs.sort_shard(shard, scratch[0]);
            }
        } catch (...) {
            made_[shard] = ShardOutput();
            set_state(shard, kWaiting);
            throw;
        }
        set_state(shard, kMade);
    }

    void plan(std::size_t shard, std::vector<SortScratch> &scratch)
    {
        std::vector<SpanCursor> cursors;
        cursors.reserve(results_.size());
        for (std::size_t table = 0; table < results_.size(); ++table)
            cursors.emplace_back(std::vector<PairSpan>{results_[table].pairs.sorted_shard_copy(shard, scratch[table])});
        std::vector<PairCursor *> sources;
        for (SpanCursor &cursor : cursors)
            sources.push_back(&cursor);
        ShardOutput &out = made_[shard];
        BookPlanner planner(options_.min_count, options_.normalize,
                            [&out](const std::vector<BookEntry> &entries) { append_entries(out.encoded, entries); });
        merge_pairs(sources, [&](const PairTotals &pair) { planner.add(pair); });
        planner.finish();
        out.tally = planner.tally();
    }

    void set_state(std::size_t shard, std::uint8_t state)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_[shard] = state;
        }
        done_.notify_all();
    }

    std::vector<WorkerResult> &results_;
    const SpillFolder &spill_;
    const Options &options_;
    std::mutex mutex_;
    std::condition_variable all_recorded_;
    std::condition_variable done_;  // a shard's making has ended
    std::condition_variable room_;  // a shard was written
    std::size_t recording_;
    bool cancelled_ = false;
    bool plans_ = false;  // set before any shard is handed out
    std::size_t written_ = 0;  // shards written
    const std::size_t shards_ahead_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::atomic<std::uint8_t>> states_;  // of each shard, in book order
    std::vector<ShardOutput> made_;
};

// Closes the queue and joins the workers also when reading ends by an exception.
class WorkerPool {
public:
    WorkerPool(BatchQueue &queue, ShardMaker &maker) : queue_(queue), maker_(maker) {}
    ~WorkerPool() { join(); }

    template <class Work>
    void start(Work work) { threads_.emplace_back(std::move(work)); }

    void join()
    {
        queue_.close();
        maker_.cancel();
        for (std::thread &thread : threads_)
            if (thread.joinable())
                thread.join();
    }

private:
    BatchQueue &queue_;
    ShardMaker &maker_;
    std::vector<std::thread> threads_;
};

// Each table's share of the memory budget.
std::size_t table_budget(const Options &options, std::size_t tables)
{
    const std::uint64_t budget = options.memory_mb << 20;
    // A table's cache of common pairs has a fixed size, which no spill gives back.
    const std::uint64_t fixed = kFixedMemory + tables * PairTable::kCommonBytes;
    const std::uint64_t for_tables = budget > 2 * fixed ? budget - fixed : budget / 2;
    return std::max<std::size_t>(kLeastTableBudget, std::size_t(for_tables / tables));
}

// Read buffers of the final merge share an eighth of the budget.
std::size_t run_buffer_pairs(const Options &options, std::size_t runs)
{
    const std::uint64_t share = (options.memory_mb << 20) / 8 / std::max<std::size_t>(runs, 1);
    return std::size_t(std::clamp<std::uint64_t>(share / sizeof(PackedPair), 4096, 65536));
}

// The kind of skip most games share, and how many; a tie goes to the first in byte order.
std::pair<std::string, std::uint64_t> commonest_skip(const std::vector<WorkerResult> &results)
{
    std::map<std::string, std::uint64_t> kinds;
    for (const WorkerResult &result : results)
        for (const auto &[kind, games] : result.skip_kinds)
            kinds[kind] += games;
    std::pair<std::string, std::uint64_t> commonest;
    for (const auto &[kind, games] : kinds)
        if (games > commonest.second)
            commonest = {kind, games};
    return commonest;
}

std::string megabytes(std::uintmax_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

std::string seconds_since(Clock::time_point start)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// The options line, then the inputs and the output checked; the inputs, or nothing after an error is told.
std::optional<std::vector<InputFile>> check(const Options &options, std::ostream &out, std::ostream &err)
{
    out << version_text().substr(0, version_text().size() - 1) << ": pgn " << quoted(options.pgn) << ", output "
        << quoted(options.output) << ", max-ply " << options.max_ply << ", min-count " << options.min_count
        << ", normalize " << normalize_name(options.normalize) << ", side " << side_name(options.side)
        << ", threads " << options.threads << ", memory " << options.memory_mb << " MB" << std::endl;

    std::string error;
    std::optional<std::vector<InputFile>> inputs = resolve_inputs(options.pgn, error);
    if (!inputs || !check_output_path(options.output, error) || !check_inputs_readable(*inputs, error)) {
        err << "Error: " << error << std::endl;
        return std::nullopt;
    }
    return inputs;
}

// One build after its inputs passed the check; its steps run in order and hand on through the members.
class Build {
public:
    Build(const Options &options, const std::vector<InputFile> &files, Clock::time_point started, std::ostream &out,
          std::ostream &err)
        : options_(options), files_(files), started_(started), out_(out), err_(err),
          spill_(path_from_utf8(options.output)), book_(path_from_utf8(options.output))
    {
        for (const InputFile &file : files)
            total_bytes_ += file.size;
    }

    bool read();
    void merge();
    void write();
    int report();

private:
    void start_workers(std::size_t count, const RecordRules &rules);
    void show_progress(std::uintmax_t bytes_read);
    void write_merged_with_runs();
    void write_bytes(std::string &bytes);
    std::string worker_error();

    const Options &options_;
    const std::vector<InputFile> &files_;
    const Clock::time_point started_;
    std::ostream &out_;
    std::ostream &err_;
    std::uintmax_t total_bytes_ = 0;

    SpillFolder spill_;
    std::vector<WorkerResult> results_;
    // The threads that record, then make shards; they last until the book is written.
    std::mutex worker_error_mutex_;
    std::string worker_error_;
    std::unique_ptr<BatchQueue> queue_;
    std::unique_ptr<ShardMaker> maker_;
    std::unique_ptr<WorkerPool> workers_;
    std::vector<SortScratch> scratch_;  // for the shards the writing thread makes
    std::uint64_t games_read_ = 0;
    std::vector<std::string> stream_names_;  // a problem names the stream its game came from
    std::vector<StreamDamage> damaged_streams_;

    std::uint64_t damaged_ = 0;
    std::uint64_t skipped_ = 0;
    std::vector<Problem> problems_;

    AtomicFile book_;
    bool book_open_ = false;
    std::string write_error_;
    BookTally tally_;
};

// Threads that take batches of games from the queue and record them, each into its own table; then make shards.
void Build::start_workers(std::size_t count, const RecordRules &rules)
{
    for (std::size_t w = 1; w <= count; ++w) {
        workers_->start([this, rules, &result = results_[w]] {
            const auto note_error = [this](const std::exception &e) {
                std::lock_guard<std::mutex> lock(worker_error_mutex_);
                worker_error_ = e.what();
            };
            // A worker that fails (out of memory, say) keeps taking batches, so the reader never waits on it.
            while (std::unique_ptr<GameBatch> batch = queue_->pop()) {
                try {
                    result.process(*batch, rules);
                } catch (const std::exception &e) {
                    note_error(e);
                }
                queue_->recycle(std::move(batch));
            }
            try {
                if (maker_->finish_recording(result.pairs))
                    maker_->make_shards();
            } catch (const std::exception &e) {
                note_error(e);
            }
        });
    }
}

std::string Build::worker_error()
{
    std::lock_guard<std::mutex> lock(worker_error_mutex_);
    return worker_error_;
}

// Reads every game and records it into the threads' tables; false once an error is told.
bool Build::read()
{
    const RecordRules rules{options_.max_ply, options_.side};
    const std::size_t worker_count = options_.threads - 1;  // the reading thread records too
    results_.resize(worker_count + 1);
    for (WorkerResult &result : results_) {
        result.pairs_budget = table_budget(options_, results_.size());
        result.spill = &spill_;
    }
    queue_ = std::make_unique<BatchQueue>(2 * worker_count);
    maker_ = std::make_unique<ShardMaker>(results_, spill_, options_);
    scratch_ = maker_->thread_scratch();
    workers_ = std::make_unique<WorkerPool>(*queue_, *maker_);
    start_workers(worker_count, rules);
    BatchQueue &queue = *queue_;

    std::unique_ptr<GameBatch> batch = queue.take_spare();
    auto dispatch = [&] {
        if (batch->used == 0)
            return;
        if (worker_count == 0 || !queue.try_push(batch)) {
            results_[0].process(*batch, rules);
            batch->used = 0;
            return;
        }
        batch = queue.take_spare();
    };

    std::uint32_t stream_index = 0;
    const PgnReader::GameSink collect = [&](const PgnGame &game) {
        ++games_read_;
        if (batch->used == batch->games.size())
            batch->games.emplace_back();
        batch->games[batch->used++] = game;
        if (batch->used == kBatchGames) {
            dispatch();
            batch->file = stream_index;
            batch->first_game = games_read_;
        }
    };

    std::string error;
    PgnReader reader(std::size_t(options_.max_ply), recorded_tags());
    PgnSource source(options_.threads > 1);
    std::uintmax_t bytes_done = 0;  // of the files before the current one
    Clock::time_point last_progress = started_;
    for (const InputFile &file : files_) {
        if (!source.open(file, error))
            break;
        while (source.next_stream()) {
            stream_index = std::uint32_t(stream_names_.size());
            stream_names_.push_back(source.stream_name());
            batch->file = stream_index;
            batch->first_game = games_read_;
            for (std::string_view block = source.read(); !block.empty(); block = source.read()) {
                reader.feed(block.data(), block.size(), collect);
                if (Clock::now() - last_progress >= std::chrono::seconds(1)) {
                    last_progress = Clock::now();
                    show_progress(bytes_done + source.position());
                }
            }
            reader.finish(collect);
            dispatch();
        }
        damaged_streams_.insert(damaged_streams_.end(), source.damage().begin(), source.damage().end());
        bytes_done += file.size;
    }
    if (error.empty()) {
        queue.close();
        maker_->finish_recording(results_[0].pairs);
        if (!worker_error().empty())
            error = "the build failed: " + worker_error();
    }
    if (!error.empty()) {
        workers_->join();
        err_ << "Error: " << error << std::endl;
        return false;
    }
    return true;
}

void Build::show_progress(std::uintmax_t bytes_read)
{
    const int percent = total_bytes_ ? int(100.0 * double(bytes_read) / double(total_bytes_)) : 100;
    out_ << "Progress: " << games_read_ << " games, " << megabytes(bytes_read) << " of " << megabytes(total_bytes_)
         << " (" << std::min(percent, 100) << "%)";
    if (const std::size_t runs = spill_.run_count())
        out_ << "; over the memory budget, " << runs << (runs == 1 ? " sorted run" : " sorted runs") << " on disk in "
             << quoted(spill_.path().u8string());
    out_ << std::endl;
}

// The threads' problems and totals, made one.
void Build::merge()
{
    for (WorkerResult &result : results_) {
        damaged_ += result.damaged;
        skipped_ += result.skipped;
        for (Problem &problem : result.first_problems)
            problems_.push_back(std::move(problem));
    }
    std::sort(problems_.begin(), problems_.end(), comes_before);
    if (problems_.size() > kReasonsShown)
        problems_.resize(kReasonsShown);
}

// Every total is a sum, so the book does not depend on which thread recorded which game, nor on what went
// to disk. The file is made only once there is an entry to write.
void Build::write()
{
    if (maker_->plans()) {
        for (std::size_t shard = 0; shard < PairTable::kShards; ++shard) {
            ShardOutput &made = maker_->made(shard, scratch_);
            tally_.add(made.tally);
            if (!made.encoded.empty())
                write_bytes(made.encoded);
            std::string().swap(made.encoded);
            maker_->written(shard);
        }
    } else {
        write_merged_with_runs();
    }
    spill_.remove_all();
    workers_->join();
    if (write_error_.empty() && !worker_error().empty())
        write_error_ = "the build failed: " + worker_error();
}

// The entries are written as the merge of the runs and the tables' sorted shards yields them.
void Build::write_merged_with_runs()
{
    spill_.merge_down(kMaxOpenRuns, run_buffer_pairs(options_, kMaxOpenRuns));
    std::vector<std::unique_ptr<PairCursor>> cursors;
    for (std::size_t table = 0; table < results_.size(); ++table) {
        auto next_shard = [this, table, shard = std::size_t(0)](std::vector<PairSpan> &spans) mutable {
            if (shard == PairTable::kShards)
                return false;
            maker_->made(shard, scratch_);
            results_[table].pairs.append_shard_spans(shard++, spans);
            return true;
        };
        cursors.push_back(std::make_unique<SpanCursor>(std::vector<PairSpan>(), next_shard));
    }
    const std::vector<fs::path> runs = spill_.runs();
    for (const fs::path &run : runs)
        cursors.push_back(std::make_unique<RunReader>(run, run_buffer_pairs(options_, runs.size())));
    std::vector<PairCursor *> sources;
    for (const std::unique_ptr<PairCursor> &cursor : cursors)
        sources.push_back(cursor.get());

    std::string encoded;
    BookPlanner planner(options_.min_count, options_.normalize, [&](const std::vector<BookEntry> &entries) {
        append_entries(encoded, entries);
        if (encoded.size() >= kWriteChunk)
            write_bytes(encoded);
    });
    merge_pairs(sources, [&](const PairTotals &pair) { planner.add(pair); });
    planner.finish();
    if (!encoded.empty())
        write_bytes(encoded);
    tally_ = planner.tally();
}

// Clears bytes once written; after a failure nothing more is written.
void Build::write_bytes(std::string &bytes)
{
    if (write_error_.empty() && (book_open_ || book_.open(write_error_)) && book_.write(bytes, write_error_))
        book_open_ = true;
    bytes.clear();
}

// The summary lines; the book is kept only when it holds entries that it can store.
int Build::report()
{
    out_ << "Read " << files_.size() << (files_.size() == 1 ? " file, " : " files, ") << megabytes(total_bytes_)
         << ", " << games_read_ << " games: " << games_read_ - damaged_ - skipped_ << " recorded, " << damaged_
         << " damaged, " << skipped_ << " skipped" << std::endl;
    for (const StreamDamage &damage : damaged_streams_)
        out_ << "  damaged file: " << damage.name << ": " << damage.what << std::endl;
    for (const Problem &problem : problems_)
        out_ << "  " << (problem.status == GameStatus::Damaged ? "damaged: " : "skipped: ")
             << stream_names_[problem.file] << ":" << problem.line << ": " << problem.reason << std::endl;
    if (damaged_ + skipped_ > problems_.size())
        out_ << "  (" << damaged_ + skipped_ - problems_.size() << " more not shown)" << std::endl;
    out_ << "Positions: " << tally_.positions_seen << " distinct, " << tally_.positions << " in the book"
         << std::endl;

    if (tally_.entries == 0) {
        out_ << "Elapsed: " << seconds_since(started_) << std::endl;
        err_ << "No book written: no entry left (" << games_read_ << " games read; min-count " << options_.min_count
             << ", max-ply " << options_.max_ply << ")" << std::endl;
        if (skipped_ > 0) {
            const auto [kind, games] = commonest_skip(results_);
            err_ << skipped_ << " of " << games_read_ << (games_read_ == 1 ? " game" : " games")
                 << " skipped; commonest reason (" << games << (games == 1 ? " game): " : " games): ") << kind
                 << std::endl;
        }
        return kExitNoEntries;
    }
    if (tally_.overflowing > 0) {
        out_ << "Elapsed: " << seconds_since(started_) << std::endl;
        err_ << "No book written: " << tally_.overflowing << " entries weigh more than 65535 (largest "
             << tally_.largest_weight << "), which --normalize none cannot store; cap or linear65535 avoid this"
             << std::endl;
        return kExitFailure;
    }
    if (!write_error_.empty() || !book_.commit(write_error_)) {
        err_ << "Error: " << write_error_ << std::endl;
        return kExitFailure;
    }
    out_ << "Book: " << tally_.entries << " entries, " << tally_.entries * kEntryBytes
         << " bytes, written to " << options_.output << std::endl;
    out_ << "Elapsed: " << seconds_since(started_) << std::endl;
    return kExitOk;
}

} // namespace

int run_build(const Options &options, std::ostream &out, std::ostream &err)
{
    const Clock::time_point started = Clock::now();
    const std::optional<std::vector<InputFile>> files = check(options, out, err);
    if (!files)
        return kExitFailure;
    Build build(options, *files, started, out, err);
    if (!build.read())
        return kExitFailure;
    build.merge();
    build.write();
    return build.report();
}

} // namespace zbook
