#pragma once
// How the threads make the book once every game is recorded.
#include "book/book_planner.h"
#include "run/options.h"
#include "run/worker_result.h"
#include "count/pair_table.h"
#include "count/spill_folder.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zbook {

// What making one shard of the book leaves for the writing thread when it plans.
struct ShardOutput {
    std::string encoded;  // the shard's entries as the book holds them
    BookTally tally;
};

// When input ends, the threads make the book shard by shard, handed out one at a time in book order so that they
// finish together however unevenly the games were shared; none is handed out before every thread has stopped
// recording. Making a shard sorts it in every table or, unless runs wait on disk, sorts the tables' pairs of that
// shard together and plans their entries into bytes of its own: a shard holds every pair of its keys, so only
// writing the bytes in order is left to the writing thread. A shard's bytes wait for their turn, so no shard is
// begun more than 16 shards (two for each thread, with more than eight) ahead of the one being written: a slow
// disk must not let them pile up into a second copy of the book beside the tables. Runs span all shards, so
// with them the writing thread merges and plans everything from the sorted shards.
class ShardMaker {
public:
    ShardMaker(std::vector<WorkerResult> &results, const SpillFolder &spill, const Options &options);

    // Called by each thread once it has recorded its last game into its own table; returns once every thread
    // has, false when the build ended early.
    bool finish_recording(PairTable &own);

    // Whether making a shard plans its entries; known once every thread has finished recording.
    bool plans() const { return plans_; }

    // Makes shards that no thread has begun until none is left.
    void make_shards();

    // Called by the writing thread once a shard's bytes are written.
    void written(std::size_t shard);

    // The shard once made: made here if no thread has begun it. Without planning, the tables' shard is left
    // sorted in its blocks.
    ShardOutput &made(std::size_t shard, SortScratch &scratch);

    // Called by each thread but the writing one once it has made its last shard and told any failure. Once every
    // shard is made and planned the tables are read no more, and the thread lets go of its share of them (every
    // threads-th, from first), beside the writing thread's last writes and the book's commit: on one thread
    // freeing a large build's tables took as long as the commit. Returns at once when the build ended early.
    void stop_making(std::size_t first, std::size_t threads);
    // For the writing thread: returns once every other thread has stopped making shards, its failures told.
    void wait_for_makers();

    // Lets threads waiting for the others go without making shards, when the build ends early.
    void cancel();

private:
    enum : std::uint8_t { kWaiting, kMaking, kMade };

    bool has_room();
    bool wait_for_room();
    bool room_left() const;
    bool make_next(SortScratch &scratch);
    bool claim(std::size_t shard);
    void make(std::size_t shard, SortScratch &scratch);
    void plan(std::size_t shard, SortScratch &scratch);
    void set_state(std::size_t shard, std::uint8_t state);

    std::vector<WorkerResult> &results_;
    std::vector<const PairTable *> tables_;  // of the results, for planning a shard across them
    const SpillFolder &spill_;
    const Options &options_;
    std::mutex mutex_;
    std::condition_variable all_recorded_;
    std::condition_variable done_;  // a shard's making has ended
    std::condition_variable room_;  // a shard was written
    std::size_t recording_;
    std::size_t makers_;  // threads besides the writing one that have not stopped making shards
    std::size_t made_count_ = 0;
    bool cancelled_ = false;
    bool plans_ = false;  // set before any shard is handed out
    std::size_t written_ = 0;  // shards written
    const std::size_t shards_ahead_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::atomic<std::uint8_t>> states_;  // of each shard, in book order
    std::vector<ShardOutput> made_;
};

} // namespace zbook
