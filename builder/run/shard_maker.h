#pragma once
// How the threads make the book once every game is recorded.
#include "book/book_planner.h"
#include "run/options.h"
#include "run/worker_result.h"
#include "count/counts_file.h"
#include "count/pair_runs.h"
#include "count/pair_table.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zbook {

// What making one part of the book leaves for writing it.
struct ShardOutput {
    std::string encoded;  // the part's entries as the book holds them
    BookTally tally;
    CountsBlocks counts;  // its pairs for the counts file, when one is written
};

// When input ends, the threads make the book part by part, handed out one at a time in book order so that they
// finish together however unevenly the games were shared; none is handed out before every thread has stopped
// recording. In memory a part is a shard of the tables: making it sorts the tables' pairs of that shard together
// and plans their entries into bytes of its own, as a shard holds every pair of its keys. Where runs wait on
// disk, or counts files are read or written, every thread first writes what its table holds as one more run and
// lets go of the table, and a part is a part of the runs' key range, merged from all of them and from that range
// of every counts file read: small parts keep the bytes made ahead small however large the runs are, where a
// shard of them grew with the database, and the blocks of a counts file end where the parts do, whatever the
// threads and the memory. The thread that makes the part
// next in turn writes it, and those after it made meanwhile, so that no thread waits for another to write. A
// part's bytes wait for their turn, so no part is begun more than 16 parts (two for each thread, with more than
// eight) ahead of the one written last: a slow disk must not let them pile up into a second copy of the book.
class ShardMaker {
public:
    // Called with each part once made, in book order, by one thread at a time; share is the book's share made.
    using WritePart = std::function<void(ShardOutput &made, double share)>;
    ShardMaker(std::vector<WorkerResult> &results, const Options &options, WritePart write);

    // Called by each thread once it has recorded its last game into its own result; returns once every thread
    // has, and where runs wait on disk once every table is written as a run too; false when the build ended
    // early.
    bool finish_recording(WorkerResult &own);

    // Whether the tables went to runs, once finish_recording() has returned: then use_runs() must follow.
    bool to_runs() const { return to_runs_; }
    // How many runs were made while games were recorded, once finish_recording() has returned.
    std::size_t runs_while_recording() const { return runs_while_recording_; }
    // Where the tables went to runs: the runs, open, and the pairs each thread reads of a run at once; a set of
    // readers of the counts files to add for each thread; whether the parts' pairs are encoded for a counts file.
    // Parts are made from then on.
    using CountsReaders = std::vector<std::unique_ptr<CountsReader>>;
    void use_runs(std::vector<std::unique_ptr<RunFile>> runs, std::size_t buffer_pairs,
                  std::vector<CountsReaders> counts_in, bool counts_out);
    // Once every part is written, for the runs to be removed.
    void close_runs();

    // Makes and writes parts until none is left to begin. Throws what making or writing one threw.
    void make_shards();
    // For the reading thread: returns once every part is written, false when the build ended early.
    bool wait_until_written();

    // Called by each thread but the reading one once it has made its last part and told any failure. Once every
    // shard is made the tables are read no more, and the thread lets go of its share of them (every threads-th,
    // from first), beside the last writes and the book's commit: on one thread freeing a large build's tables
    // took as long as the commit. Returns at once when the build ended early.
    void stop_making(std::size_t first, std::size_t threads);
    // For the reading thread: returns once every other thread has stopped making shards, its failures told.
    void wait_for_makers();

    // Lets threads waiting for the others go without making shards, when the build ends early.
    void cancel();

private:
    // What a thread keeps from one shard to the next.
    struct Scratch {
        SortScratch sort;
        std::vector<RunCursor> runs;
        CountsReaders counts;
        CountsEncoder encoder;
    };

    void plan(std::size_t part, Scratch &scratch);
    void plan_from_runs(std::size_t part, Scratch &scratch);
    void write_in_turn(std::size_t made);

    std::vector<WorkerResult> &results_;
    std::vector<const PairTable *> tables_;  // of the results, for planning a shard across them
    const Options &options_;
    const WritePart write_;
    std::vector<std::unique_ptr<RunFile>> runs_;  // set before any part is handed out
    std::size_t run_buffer_pairs_ = 0;
    std::vector<CountsReaders> counts_in_;  // sets not yet taken by a thread
    bool counts_out_ = false;
    std::size_t runs_while_recording_ = 0;
    std::mutex mutex_;
    std::condition_variable all_recorded_;
    std::condition_variable made_;     // every part is made, or a thread stopped making them
    // Parts may be begun, one more is written, or none is left to begin: each written part wakes one thread, as
    // it lets one more part be begun, where waking every thread had them queue for the lock a part at a time.
    std::condition_variable room_;
    std::condition_variable written_;  // every part is written
    std::size_t recording_;
    std::size_t spilling_ = 0;  // threads writing their tables as runs
    std::size_t makers_;  // threads besides the reading one that have not stopped making parts
    bool to_runs_ = false;  // runs wait on disk, and the tables go there too
    bool ready_ = false;  // parts may be begun
    bool cancelled_ = false;
    bool writing_ = false;  // a thread is writing shards
    std::size_t parts_ = PairTable::kShards;
    std::size_t next_ = 0;  // the first part not begun
    std::size_t made_count_ = 0;
    std::size_t written_count_ = 0;  // parts written, in book order
    const std::size_t parts_ahead_;
    std::vector<bool> is_made_;  // of each part, in book order
    std::vector<ShardOutput> outputs_;
};

} // namespace zbook
