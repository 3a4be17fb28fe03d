#include "run/build.h"

#include "book/atomic_file.h"
#include "book/book_planner.h"
#include "front/stop_signals.h"
#include "run/chunk_queue.h"
#include "run/chunk_worker.h"
#include "run/file_cutter.h"
#include "run/memory_budget.h"
#include "run/shard_maker.h"
#include "run/worker_pool.h"
#include "run/worker_result.h"
#include "count/counts_file.h"
#include "count/pair_runs.h"
#include "count/spill_folder.h"
#include "input/inputs.h"
#include "input/pgn_source.h"
#include "input/printable.h"
#include "pgn/pgn_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace zbook {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntryBytes = 16;
// Runs beyond this many are merged down first: each holds a file open while the book is made.
constexpr std::size_t kMaxOpenRuns = 64;
// Files the system or the C library may open during the merge, besides the runs.
constexpr std::size_t kSpareFiles = 2;
constexpr std::size_t kFilesListed = 10;  // a folder of no more files read lists them in the summary
// The reading thread waits no longer for work while the others cut files, so that progress lines still come.
constexpr std::chrono::milliseconds kLongestWait{50};

// How many runs the merge may read at once: a round of merging down opens its runs and writes one more, the final
// merge opens what is left.
std::size_t runs_open_at_once()
{
    const std::size_t free_files = free_file_slots(kMaxOpenRuns + 1 + kSpareFiles);
    if (free_files < 3 + kSpareFiles)
        throw std::runtime_error("too few more files may be open (" + std::to_string(free_files)
                                 + ") to merge the sorted runs on disk; raise the limit (ulimit -n) or --memory");
    return std::min(kMaxOpenRuns, free_files - 1 - kSpareFiles);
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

std::string quoted_path(const std::string &path)
{
    return "\"" + printable_name(path) + "\"";
}

// A build's run folder is a kin of its temporary book: TARGET.runs-TAG beside TARGET.part-TAG.
const char *const kRunsKind = "runs";

// Removes what builds to the same book left when they were killed: temporary books that no live build holds,
// then run folders whose temporary book is gone (a build makes its run folder after its temporary book and
// removes it before). Nothing else is touched.
void remove_left_behind(const fs::path &book)
{
    const fs::path folder = book.has_parent_path() ? book.parent_path() : fs::path(".");
    std::vector<std::pair<fs::path, fs::path>> run_folders;  // with their temporary books
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().u8string();
        if (!AtomicFile::kin_tag(book, "part", name).empty())
            AtomicFile::remove_if_left(it->path());
        else if (const std::string tag = AtomicFile::kin_tag(book, kRunsKind, name); !tag.empty())
            run_folders.emplace_back(it->path(), folder / AtomicFile::kin_name(book, "part", tag));
    }
    for (const auto &[runs, temporary] : run_folders)
        if (!fs::exists(fs::symlink_status(temporary, ec)))
            SpillFolder::remove_left(runs);
}

// What a counts file of this build counts, its games aside.
CountsHeader counted(const Options &options)
{
    CountsHeader header{options.max_ply, options.side, {}, 0};
    for (std::size_t filter = 0; filter < kFilterCount; ++filter)
        if (options.filters.in_force(Filter(filter)))
            header.filters += (header.filters.empty() ? "" : ", ") + options.filters.describe(Filter(filter));
    return header;
}

// Counts are added only to counts made the same way.
void check_counted_alike(const CountsReader &counts, const Options &options, const std::string &name)
{
    const std::string difference = counts_header_difference(counted(options), counts.header());
    if (!difference.empty())
        throw std::runtime_error("cannot add the counts file " + name + ", counted otherwise: " + difference + " "
                                 + name);
}

// The counts files to read and to write: those read are counts made alike, the one written may be one of them but
// neither the book nor an input.
bool check_counts_paths(const Options &options, std::vector<InputFile> &inputs_and_counts, std::string &error)
{
    try {
        for (std::size_t i = 0; i < options.counts_in.size(); ++i) {
            const std::string &name = options.counts_in[i];
            check_counted_alike(CountsReader(path_from_utf8(name)), options, name);
            std::error_code ec;
            for (std::size_t earlier = 0; earlier < i; ++earlier)
                if (fs::equivalent(path_from_utf8(options.counts_in[earlier]), path_from_utf8(name), ec)) {
                    error = "the counts file " + name + " is given twice, which would count its games twice";
                    return false;
                }
            InputFile counts;
            counts.path = path_from_utf8(name);
            counts.name = name;
            inputs_and_counts.push_back(counts);
        }
    } catch (const std::runtime_error &e) {
        error = e.what();
        return false;
    }
    if (options.counts_out.empty())
        return true;
    std::vector<InputFile> pgn_inputs = inputs_and_counts;
    pgn_inputs.resize(pgn_inputs.size() - options.counts_in.size());
    if (!check_output_path(options.counts_out, pgn_inputs, error)) {
        error = "--counts-out: " + error;
        return false;
    }
    std::error_code ec;
    const auto full = [&ec](const std::string &text) { return fs::weakly_canonical(path_from_utf8(text), ec); };
    if (full(options.counts_out) == full(options.output)) {
        error = "--counts-out is the book's own path: " + options.counts_out;
        return false;
    }
    return true;
}

// The options line, then the inputs and the outputs checked and their temporary files made, so that an output
// folder that cannot be written fails at once; the inputs, or nothing after an error is told.
std::optional<std::vector<InputFile>> check(const Options &options, AtomicFile &book, AtomicFile *counts,
                                            std::ostream &out, std::ostream &err)
{
    out << version_text().substr(0, version_text().size() - 1) << ": ";
    if (!options.pgn.empty())
        out << "pgn " << quoted_path(options.pgn) << ", ";
    out << "output " << quoted_path(options.output) << ", max-ply " << options.max_ply << ", min-count "
        << options.min_count;
    // Only when not the defaults, which the window never gives: its runs print the same line without them.
    if (options.min_score != 0)
        out << ", min-score " << percent_text(options.min_score);
    if (options.weight != Weight::Points)
        out << ", weight " << weight_name(options.weight);
    out << ", normalize " << normalize_name(options.normalize) << ", side " << side_name(options.side)
        << ", threads " << options.threads << ", memory " << options.memory_mb << " MB";
    for (std::size_t filter = 0; filter < kFilterCount; ++filter)
        if (options.filters.in_force(Filter(filter)))
            out << ", " << options.filters.describe(Filter(filter));
    for (const std::string &name : options.counts_in)
        out << ", counts-in " << quoted_path(name);
    if (counts)
        out << ", counts-out " << quoted_path(options.counts_out);
    out << std::endl;

    std::string error;
    std::optional<std::vector<InputFile>> inputs =
        options.pgn.empty() ? std::vector<InputFile>() : resolve_inputs(options.pgn, error);
    std::vector<InputFile> inputs_and_counts = inputs ? *inputs : std::vector<InputFile>();
    bool checked = inputs && check_counts_paths(options, inputs_and_counts, error)
                   && check_output_path(options.output, inputs_and_counts, error);
    if (checked) {
        remove_left_behind(path_from_utf8(options.output));
        if (counts)
            remove_left_behind(path_from_utf8(options.counts_out));
        checked = book.open(error) && (!counts || counts->open(error)) && check_inputs_readable(*inputs, error);
    }
    if (!checked) {
        err << "Error: " << printable_name(error) << std::endl;
        return std::nullopt;
    }
    return inputs;
}

// One build after its inputs passed the check; its steps run in order and hand on through the members.
class Build {
public:
    Build(const Options &options, const std::vector<InputFile> &files, AtomicFile &book, AtomicFile *counts,
          Clock::time_point started, Clock::duration progress_every, std::ostream &out, std::ostream &err)
        : options_(options),
          files_(files),
          started_(started),
          progress_every_(progress_every),
          last_progress_(started),
          out_(out),
          err_(err),
          spill_(book.folder(), book.kin_name(kRunsKind)),
          book_(book),
          counts_(counts)
    {
        for (const InputFile &file : files)
            if (file.copy_of.empty())
                total_bytes_ += file.size;
    }
    // Threads still reading when the build ends by an exception stop at their next chunk, and are joined before
    // the files they may be cutting are gone.
    ~Build()
    {
        failed_.store(true, std::memory_order_relaxed);
        if (workers_)
            workers_->join();
    }

    // Each throws the first failure of any thread (out of memory, a run file that cannot be written), once the
    // others are stopped.
    bool read();
    void merge();
    void write();
    int report();

private:
    void work(std::size_t worker);
    void fail(std::exception_ptr failure) noexcept;
    void throw_if_failed();
    void read_here(PgnChunk &chunk);
    void do_work(QueuedWork &work, ChunkWorker &worker, const FileCutter *&last_cut);
    void take_up(std::size_t file, std::unique_ptr<PgnSource> source);
    std::size_t files_cut() const;
    void read_while_cut();
    std::string finish_files(bool wait);
    std::uintmax_t bytes_taken() const;
    bool progress_due();
    void show_progress(std::uintmax_t bytes_read);
    void show_phase(const std::string &phase, double share);
    void open_runs();
    void write_part(ShardOutput &made, double share);
    void write_bytes(std::string &bytes);

    const Options &options_;
    const std::vector<InputFile> &files_;
    const Clock::time_point started_;
    const Clock::duration progress_every_;
    Clock::time_point last_progress_;
    std::ostream &out_;
    std::ostream &err_;
    std::uintmax_t total_bytes_ = 0;

    SpillFolder spill_;
    UnderWay spill_under_way_{spill_};
    std::size_t threads_ = 1;  // that the system started, the reading one included
    SummingVerdicts summing_verdicts_;  // of the results' tables
    std::vector<WorkerResult> results_;
    // The threads that read and record, then make shards; they last until the book is written, and all they use
    // is declared before them, so that it outlives them also when reading ends by an exception.
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
    std::atomic<bool> failed_{false};
    ChunkBytesPool chunk_pool_;
    std::unique_ptr<ChunkQueue> queue_;
    std::uint64_t notices_seen_ = 0;
    const FileCutter *last_cut_here_ = nullptr;
    std::unique_ptr<ChunkChain> chain_;
    ReadingRules reading_;
    std::atomic<std::uint64_t> games_so_far_{0};  // for the progress lines, while threads read
    std::unique_ptr<PgnChunker> chunker_;
    std::unique_ptr<ShardMaker> maker_;
    std::unique_ptr<WorkerPool> workers_;
    std::unique_ptr<ChunkWorker> reading_thread_worker_;
    // The files taken up and not yet done with, in the input's order: read here, or cut by any thread.
    struct FileUnderWay {
        std::size_t file;
        std::unique_ptr<PgnSource> source;
        std::unique_ptr<FileCutter> cutter;
    };
    std::deque<FileUnderWay> under_way_;
    std::size_t most_files_cut_ = 0;  // at once
    std::uintmax_t bytes_done_ = 0;  // of the files done with
    std::uint64_t games_read_ = 0;
    std::vector<std::vector<std::string>> stream_names_;  // of each file: a problem names its game's stream
    std::vector<StreamDamage> damaged_streams_;

    std::uint64_t damaged_ = 0;
    std::uint64_t skipped_ = 0;
    std::array<std::uint64_t, kFilterCount> left_out_{};  // games left out, by the first filter they failed
    std::uint64_t all_left_out_ = 0;
    std::vector<std::string> archives_without_pgn_;  // of a folder, skipped
    std::vector<std::string> skipped_files_;         // of a folder: "NAME: why"
    std::vector<std::string> files_read_;
    std::uintmax_t bytes_of_files_read_ = 0;
    std::vector<Problem> problems_;

    AtomicFile &book_;
    AtomicFile *counts_;  // to write, or none
    std::optional<CountsFileWriter> counts_writer_;
    std::uint64_t counts_games_ = 0;  // of the counts files read
    std::uint64_t counts_pairs_ = 0;  // written
    std::string write_error_;
    BookTally tally_;
    std::string phase_ = "writing the book";  // what the progress lines say while the book is made
};

// A thread besides the reading one: takes chunks of input from the queue, reads them and records their games into
// its own table; then makes shards.
void Build::work(std::size_t worker)
{
    try {
        ChunkWorker chunk_worker(reading_, *chain_, results_[worker]);
        const FileCutter *last_cut = nullptr;
        while (!failed_.load(std::memory_order_relaxed))
            if (QueuedWork queued = queue_->pop(last_cut)) {
                do_work(queued, chunk_worker, last_cut);
            } else {
                if (maker_->finish_recording(results_[worker]))
                    maker_->make_shards();
                break;
            }
    } catch (...) {
        fail(std::current_exception());
    }
    maker_->stop_making(worker - 1, threads_ - 1);
}

// The first failure is kept for the reading thread, which looks for it at every block it reads and once the book
// is written; no thread waits any more for what a failed one would have handed on, and none makes or writes
// another part of the book.
void Build::fail(std::exception_ptr failure) noexcept
{
    {
        std::lock_guard<std::mutex> lock(failure_mutex_);
        if (!failure_)
            failure_ = std::move(failure);
    }
    failed_.store(true, std::memory_order_release);
    chain_->cancel();
    maker_->cancel();
    queue_->notice();
}

void Build::throw_if_failed()
{
    if (!failed_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(failure_mutex_);
    std::rethrow_exception(failure_);
}

// The reading thread reads a chunk itself when the queue is full, or when there are no other threads.
void Build::read_here(PgnChunk &chunk)
{
    reading_thread_worker_->process(chunk);
    chunk_pool_.give_back(std::move(chunk.bytes));
}

// A chunk read, or a file cut on a step and what it cut read here, while the cache holds it. While other threads
// wait for work, what is cut goes to them instead and this one goes on decoding, as the file's decoding is what
// they wait for. A worker keeps the file's turn for as long as it lasts, its decoder's state in its cache; the
// reading thread, which has files to take up in order, passes it on after each step. Once the reading is over (a
// file failed a check), no more is cut.
void Build::do_work(QueuedWork &work, ChunkWorker &worker, const FileCutter *&last_cut)
{
    if (work.chunk) {
        worker.process(*work.chunk);
        chunk_pool_.give_back(std::move(work.chunk->bytes));
        return;
    }
    last_cut = work.file;
    const bool keep_turn = &worker != reading_thread_worker_.get();
    for (;;) {
        std::vector<PgnChunk> cut;
        const bool more = work.file->cut_more(cut);
        if (more && queue_->pass_to_waiting(cut) && !failed_.load(std::memory_order_relaxed))
            continue;
        if (!more)
            queue_->notice();
        else if (!keep_turn)
            queue_->give_turn(*work.file);
        for (PgnChunk &chunk : cut) {
            worker.process(chunk);
            chunk_pool_.give_back(std::move(chunk.bytes));
        }
        if (!more)
            return;
        if (!keep_turn || failed_.load(std::memory_order_relaxed) || queue_->closed()) {
            if (keep_turn)
                queue_->give_turn(*work.file);
            return;
        }
    }
}

// Reads the file here, or with other threads has any thread cut it, once fewer than the most are cut so.
void Build::take_up(std::size_t file, std::unique_ptr<PgnSource> source)
{
    FileUnderWay &taken = under_way_.emplace_back(FileUnderWay{file, std::move(source), nullptr});
    PgnSource &opened = *taken.source;
    if (!opened.reads_in_place() && threads_ > 1) {
        while (files_cut() >= most_files_cut_)
            read_while_cut();
        taken.cutter = std::make_unique<FileCutter>(opened, file, files_[file].size, stream_names_[file],
                                                    chunk_bytes(options_, threads_ - 1), chunk_pool_);
        queue_->give_turn(*taken.cutter);
        return;
    }
    cut_streams(opened, file, *chunker_, stream_names_[file], [this] {
        throw_if_failed();
        if (progress_due())
            show_progress(bytes_taken());
    });
}

std::size_t Build::files_cut() const
{
    return std::size_t(std::count_if(under_way_.begin(), under_way_.end(), [](const FileUnderWay &file) {
        return file.cutter && !file.cutter->done();
    }));
}

// Does the work that waits, or else waits a little for some, or for a file's cutting to end.
void Build::read_while_cut()
{
    throw_if_failed();
    if (progress_due())
        show_progress(bytes_taken());
    if (QueuedWork queued = queue_->pop_or_notice(last_cut_here_, notices_seen_, kLongestWait))
        do_work(queued, *reading_thread_worker_, last_cut_here_);
}

// Done with the files taken up, in the input's order, as far as they are read (with wait: all of them, doing
// the work meanwhile): their damage listed. Returns the error of the first that failed a check, which ends the
// reading there, as what was read of it may be garbage.
std::string Build::finish_files(bool wait)
{
    while (!under_way_.empty()) {
        FileUnderWay &first = under_way_.front();
        if (first.cutter && !first.cutter->done()) {
            if (!wait)
                break;
            read_while_cut();
            continue;
        }
        const PgnSource &source = *first.source;
        damaged_streams_.insert(damaged_streams_.end(), source.damage().begin(), source.damage().end());
        bytes_done_ += files_[first.file].size;
        const std::string failure = source.failure();
        under_way_.pop_front();
        if (!failure.empty())
            return "the input failed a check, so no book is written: " + failure;
    }
    return std::string();
}

// Bytes of the files themselves taken so far, for progress.
std::uintmax_t Build::bytes_taken() const
{
    std::uintmax_t bytes = bytes_done_;
    for (const FileUnderWay &file : under_way_)
        bytes += file.source->position();
    return bytes;
}

// Reads every game and records it into the threads' tables; false once an error is told.
bool Build::read()
{
    // The reading thread reads and records too. Where the system starts fewer threads than asked, the build runs
    // on those it started; its shares of memory are theirs.
    workers_ = std::make_unique<WorkerPool>();
    const std::size_t worker_count =
        workers_->start(options_.threads - 1, [this](std::size_t worker) { work(worker); });
    threads_ = worker_count + 1;
    book_.drop_replaced_from_cache();  // after the workers, which come first for the threads the system gives
    const std::size_t tables = threads_;
    results_.reserve(tables);
    for (std::size_t table = 0; table < tables; ++table)
        results_.emplace_back(common_cache_bytes(options_, tables), table_budget(options_, tables), spill_,
                              summing_verdicts_);
    queue_ = std::make_unique<ChunkQueue>(chunk_queue_capacity(worker_count));
    chain_ = std::make_unique<ChunkChain>();
    maker_ = std::make_unique<ShardMaker>(results_, options_,
                                          [this](ShardOutput &made, double share) { write_part(made, share); });
    const auto hand_on = [this, worker_count, &queue = *queue_](PgnChunk &&chunk) {
        if (worker_count == 0)
            return read_here(chunk);
        while (!queue.try_push(chunk))
            if (std::optional<PgnChunk> oldest = queue.try_pop())
                read_here(*oldest);
    };
    chunker_ = std::make_unique<PgnChunker>(chunk_bytes(options_, worker_count), hand_on, &chunk_pool_);
    most_files_cut_ = files_cut_at_once(options_, threads_);
    stream_names_.resize(files_.size());

    std::string error;
    const GameFilters &filters = options_.filters;
    std::vector<std::string> tags = recorded_tags();
    for (std::string &name : filters.tag_names())
        if (std::find(tags.begin(), tags.end(), name) == tags.end())
            tags.push_back(std::move(name));
    PgnReader::GameCheck check;
    if (filters.any_on_tags())
        check = [&filters](const PgnGame &game) {
            const std::optional<Filter> failed = filters.failed_by_tags(game);
            return std::uint8_t(failed ? 1 + std::size_t(*failed) : 0);
        };
    reading_.record = RecordRules{options_.max_ply, options_.side};
    reading_.filters = &filters;
    reading_.make_reader = [tags, check, max_ply = std::size_t(options_.max_ply)] {
        return std::make_unique<PgnReader>(max_ply, tags, check);
    };
    reading_.games_read = &games_so_far_;
    reading_.hold_games = worker_count > 0;
    reading_thread_worker_ = std::make_unique<ChunkWorker>(reading_, *chain_, results_[0]);
    workers_->let_go(*queue_, *chain_, *maker_);

    // An error that stops the reading at a file (one that cannot be opened, one that failed a check) is told
    // only once the files before it are done with, as one of them may fail a check first.
    bool stopped_by_check = false;
    for (std::size_t index = 0; index < files_.size(); ++index) {
        const InputFile &file = files_[index];
        if (!file.copy_of.empty()) {
            skipped_files_.push_back(file.name + ": taken for a copy of " + file.copy_of + ", which is read instead");
            continue;
        }
        auto source = std::make_unique<PgnSource>();
        if (!source->open(file, error)) {
            if (file.in_folder && source->not_pgn())
                skipped_files_.push_back(file.name + ": does not look like PGN");
            else if (file.archive_by_name && source->holds_no_pgn())
                archives_without_pgn_.push_back(file.name);
            else
                break;
            error.clear();
            bytes_done_ += file.size;
            continue;
        }
        files_read_.push_back(file.name);
        bytes_of_files_read_ += file.size;
        take_up(index, std::move(source));
        // A file read here that failed a check ends the reading, at the first before it that failed, if any.
        const FileUnderWay &taken = under_way_.back();
        error = finish_files(!taken.cutter && !taken.source->failure().empty());
        if (!error.empty()) {
            stopped_by_check = true;
            break;
        }
    }
    if (!stopped_by_check)
        if (std::string failure = finish_files(true); !failure.empty())
            error = std::move(failure);
    if (error.empty()) {
        while (std::optional<PgnChunk> chunk = queue_->try_pop())
            read_here(*chunk);
        queue_->close();
        maker_->finish_recording(results_[0]);
        throw_if_failed();
    }
    if (!error.empty()) {
        workers_->join();
        err_ << "Error: " << printable_name(error) << std::endl;
        return false;
    }
    return true;
}

// Standard output may be closed: the build goes on without progress lines.
bool Build::progress_due()
{
    const Clock::time_point now = Clock::now();
    if (now - last_progress_ < progress_every_ || !out_)
        return false;
    last_progress_ = now;
    return true;
}

void Build::show_progress(std::uintmax_t bytes_read)
{
    const int percent = total_bytes_ ? int(100.0 * double(bytes_read) / double(total_bytes_)) : 100;
    out_ << "Progress: " << games_so_far_ << " games, " << megabytes(bytes_read) << " of " << megabytes(total_bytes_)
         << " (" << std::min(percent, 100) << "%)";
    if (const std::size_t runs = spill_.run_count())
        out_ << "; over the memory budget, " << runs << (runs == 1 ? " sorted run" : " sorted runs") << " on disk in "
             << quoted_path(spill_.path().u8string());
    out_ << std::endl;
}

// After the reading, as "writing the book (70%)".
void Build::show_phase(const std::string &phase, double share)
{
    out_ << "Progress: " << phase << " (" << std::min(int(100 * share), 100) << "%)" << std::endl;
}

// The threads' problems and totals, made one.
void Build::merge()
{
    for (WorkerResult &result : results_) {
        games_read_ += result.games_read;
        for (std::size_t filter = 0; filter < kFilterCount; ++filter) {
            left_out_[filter] += result.left_out[filter];
            all_left_out_ += result.left_out[filter];
        }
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
// to disk. The reading thread makes parts of the book too.
void Build::write()
{
    if (maker_->to_runs())
        open_runs();
    maker_->make_shards();
    maker_->wait_until_written();
    throw_if_failed();
    if (counts_writer_)
        counts_writer_->finish();
    maker_->close_runs();
    spill_.remove_all();
    // The other threads are joined once the book is in place: they may be freeing the tables still.
    maker_->wait_for_makers();
    throw_if_failed();
}

// The runs open for every thread to merge its parts from; too many to open at once, or for the buffers of every
// thread to fit the budget, are merged down first. Each thread reads every counts file to add, and the counts file
// to write is begun.
void Build::open_runs()
{
    // Opened first, so that the runs open at once leave room for their files.
    std::vector<ShardMaker::CountsReaders> counts_in(options_.counts_in.empty() ? 0 : threads_);
    for (const std::string &name : options_.counts_in) {
        counts_in.front().push_back(std::make_unique<CountsReader>(path_from_utf8(name)));
        for (std::size_t thread = 1; thread < counts_in.size(); ++thread)
            counts_in[thread].push_back(counts_in.front().back()->another());
        check_counted_alike(*counts_in.front().back(), options_, name);
        counts_games_ += counts_in.front().back()->header().games;
    }
    if (counts_) {
        CountsHeader header = counted(options_);
        header.games = games_read_ - damaged_ - skipped_ - all_left_out_ + counts_games_;
        counts_writer_.emplace(
            [this](const std::string &bytes) {
                if (!counts_->write(bytes, write_error_))
                    throw std::runtime_error(write_error_);
            },
            header);
    }
    const std::size_t most_runs = std::min(runs_open_at_once(), runs_in_budget(options_, threads_));
    spill_.merge_down(most_runs, run_buffer_pairs(options_, most_runs, 1),
                      [this](std::size_t runs, std::size_t runs_left, double share) {
                          if (progress_due())
                              show_phase("merging " + std::to_string(runs) + " sorted runs on disk into "
                                             + std::to_string(runs_left),
                                         share);
                      });
    std::vector<std::unique_ptr<RunFile>> runs;
    for (const fs::path &run : spill_.runs())
        runs.push_back(spill_.read_run(run));
    const std::size_t buffer_pairs = run_buffer_pairs(options_, runs.size(), threads_);
    // As the runs were while games were recorded, or merged down, without those of the tables.
    const std::size_t shown = std::min(maker_->runs_while_recording(), runs.size());
    const std::string sorted_runs = std::to_string(shown) + " sorted runs";
    phase_ = shown == 0 ? "writing the book" : "merging " + sorted_runs + " into the book";
    if (const std::size_t files = options_.counts_in.size())
        phase_ = "merging " + (shown == 0 ? std::string() : sorted_runs + " and ") + std::to_string(files)
                 + (files == 1 ? " counts file" : " counts files") + " into the book";
    maker_->use_runs(std::move(runs), buffer_pairs, std::move(counts_in), counts_writer_.has_value());
}

// On whichever thread made the part next in turn, one at a time.
void Build::write_part(ShardOutput &made, double share)
{
    tally_.add(made.tally);
    if (!made.encoded.empty())
        write_bytes(made.encoded);
    std::string().swap(made.encoded);
    if (counts_writer_) {
        counts_pairs_ += made.counts.pairs;
        counts_writer_->append(std::move(made.counts));
    }
    if (progress_due())
        show_phase(phase_, share);
}

// Clears bytes once written; after a failure nothing more is written.
void Build::write_bytes(std::string &bytes)
{
    if (write_error_.empty())
        book_.write(bytes, write_error_);
    bytes.clear();
}

// The summary lines; the book is kept only when it holds entries that it can store.
int Build::report()
{
    if (threads_ < options_.threads)
        out_ << "Threads: " << threads_ << " of the " << options_.threads
             << " asked, as the system would start no more" << std::endl;
    out_ << "Read " << files_read_.size() << (files_read_.size() == 1 ? " file, " : " files, ")
         << megabytes(bytes_of_files_read_)
         << ", " << games_read_ << " games: " << games_read_ - damaged_ - skipped_ - all_left_out_ << " recorded, "
         << damaged_ << " damaged, " << skipped_ << " skipped";
    const GameFilters &filters = options_.filters;
    if (filters.any_in_force()) {
        out_ << ", " << all_left_out_ << " left out" << std::endl << "Left out:";
        const char *separator = " ";
        for (std::size_t filter = 0; filter < kFilterCount; ++filter)
            if (filters.in_force(Filter(filter))) {
                out_ << separator << left_out_[filter] << " by " << filters.describe(Filter(filter));
                separator = ", ";
            }
    }
    out_ << std::endl;
    if (!options_.counts_in.empty())
        out_ << "Counts: " << options_.counts_in.size()
             << (options_.counts_in.size() == 1 ? " counts file, " : " counts files, ") << counts_games_
             << " games added" << std::endl;
    if (options_.verbose || (!files_.empty() && files_.front().in_folder && files_read_.size() <= kFilesListed))
        for (const std::string &name : files_read_)
            out_ << "  read: " << printable_name(name) << std::endl;
    for (const std::string &skipped : skipped_files_)
        out_ << "  skipped file: " << printable_name(skipped) << std::endl;
    for (const std::string &archive : archives_without_pgn_)
        out_ << "  skipped archive: " << printable_name(archive) << ": no .pgn member" << std::endl;
    for (const StreamDamage &damage : damaged_streams_)
        out_ << "  damaged file: " << printable_name(damage.name) << ": " << printable_name(damage.what) << std::endl;
    for (const Problem &problem : problems_)
        out_ << "  " << (problem.status == GameStatus::Damaged ? "damaged: " : "skipped: ")
             << printable_name(stream_names_[file_of_stream(problem.stream)][stream_in_file(problem.stream)]) << ":"
             << problem.line << ": " << problem.reason << std::endl;
    if (damaged_ + skipped_ > problems_.size())
        out_ << "  (" << damaged_ + skipped_ - problems_.size() << " more not shown)" << std::endl;
    out_ << "Positions: " << tally_.positions_seen << " distinct, " << tally_.positions << " in the book"
         << std::endl;

    if (tally_.entries == 0) {
        out_ << "Elapsed: " << seconds_since(started_) << std::endl;
        err_ << "No book written: no entry left (" << games_read_ << " games read; min-count " << options_.min_count;
        if (options_.min_score != 0)
            err_ << ", min-score " << percent_text(options_.min_score);
        err_ << ", max-ply " << options_.max_ply << ")" << std::endl;
        if (all_left_out_ > 0) {
            const auto most = std::size_t(std::max_element(left_out_.begin(), left_out_.end()) - left_out_.begin());
            err_ << all_left_out_ << " of " << games_read_ << (games_read_ == 1 ? " game" : " games")
                 << " left out by the filters; most by --" << filters.describe(Filter(most)) << " ("
                 << left_out_[most] << (left_out_[most] == 1 ? " game)" : " games)") << std::endl;
        }
        if (skipped_ > 0) {
            const auto [kind, games] = commonest_skip(results_);
            err_ << skipped_ << " of " << games_read_ << (games_read_ == 1 ? " game" : " games")
                 << " skipped; commonest reason (" << games << (games == 1 ? " game): " : " games): ") << kind
                 << std::endl;
        }
        return kExitNoEntries;
    }
    if (options_.normalize == Normalize::None && tally_.over_65535 > 0) {
        out_ << "Elapsed: " << seconds_since(started_) << std::endl;
        err_ << "No book written: " << tally_.over_65535 << " entries weigh more than 65535 (largest "
             << tally_.largest_weight << "), which --normalize none cannot store; cap or linear65535 avoid this"
             << std::endl;
        return kExitFailure;
    }
    // The book is put in place before the counts: a failure between the two renames leaves the earlier counts,
    // which the same build run again adds to once more, not counts that already hold its games.
    if (!write_error_.empty() || (counts_ && !counts_->finish(write_error_)) || !book_.commit(write_error_)
        || (counts_ && !counts_->commit(write_error_))) {
        err_ << "Error: " << printable_name(write_error_) << std::endl;
        return kExitFailure;
    }
    mark_book_in_place();
    out_ << "Book: " << tally_.entries << " entries, " << tally_.entries * kEntryBytes
         << " bytes, written to " << printable_name(options_.output) << std::endl;
    if (counts_)
        out_ << "Counts: " << counts_pairs_ << " pairs written to " << printable_name(options_.counts_out) << std::endl;
    if (options_.normalize == Normalize::Cap && tally_.over_65535 > 0) {
        const bool one = tally_.over_65535 == 1;
        out_ << "Capped: " << tally_.over_65535 << (one ? " entry" : " entries") << " in "
             << tally_.positions_over_65535 << (tally_.positions_over_65535 == 1 ? " position" : " positions")
             << (one ? " weighs more than 65535 and is" : " weigh more than 65535 and are")
             << " written as 65535, which distorts the shares of the moves there; --normalize linear65535 keeps "
                "their proportions"
             << std::endl;
    }
    out_ << "Elapsed: " << seconds_since(started_) << std::endl;
    return kExitOk;
}

} // namespace

int run_build(const Options &options, std::ostream &out, std::ostream &err, std::chrono::milliseconds progress_every)
{
    const Clock::time_point started = Clock::now();
    // A failure of any thread ends here, once the build and its threads are gone, and with them their memory and
    // the temporary book.
    try {
        AtomicFile book(path_from_utf8(options.output));
        const UnderWay book_under_way(book);
        std::unique_ptr<AtomicFile> counts;
        std::optional<UnderWay> counts_under_way;
        if (!options.counts_out.empty()) {
            counts = std::make_unique<AtomicFile>(path_from_utf8(options.counts_out), "the counts file");
            counts_under_way.emplace(*counts);
        }
        const std::optional<std::vector<InputFile>> files = check(options, book, counts.get(), out, err);
        if (!files)
            return kExitFailure;
        Build build(options, *files, book, counts.get(), started, progress_every, out, err);
        if (!build.read())
            return kExitFailure;
        build.merge();
        build.write();
        return build.report();
    } catch (const std::bad_alloc &) {
        err << "Error: the build ran out of memory (--memory " << options.memory_mb << " MB, --threads "
            << options.threads << "): the system gives it less, so run it again with a smaller --memory or fewer "
            << "--threads" << std::endl;
    } catch (const std::exception &e) {
        err << "Error: " << e.what() << std::endl;
    }
    return kExitFailure;
}

} // namespace zbook
