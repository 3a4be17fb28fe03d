#pragma once
// One thread's share of the reading: chunks of input read into games, and the games recorded into its own table.
#include "run/chunk_queue.h"
#include "run/game_filter.h"
#include "run/worker_result.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zbook {

// What every thread reads and records by.
struct ReadingRules {
    RecordRules record;
    const GameFilters *filters = nullptr;
    std::function<std::unique_ptr<PgnReader>()> make_reader;
    std::atomic<std::uint64_t> *games_read = nullptr;  // by all threads, for the progress lines
    // With other threads, a chunk's games are held until it is handed over, rather than recorded as it is read.
    bool hold_games = false;
};

class ChunkWorker {
public:
    ChunkWorker(const ReadingRules &rules, ChunkChain &chain, WorkerResult &result);

    // Reads the chunk and records its games; the chunk before it must have been taken up already, as its
    // hand-over may be waited for. A chunk after a tag line whose chunk before is not handed over yet is read as
    // a guess, its games held until the guess is known to hold.
    void process(const PgnChunk &chunk);

private:
    PgnHandover read_and_record(const PgnChunk &chunk, PgnHandover before);
    PgnHandover read_and_hold(const PgnChunk &chunk, PgnHandover before);
    void record_held();
    void hand_over(const PgnChunk &chunk, PgnHandover after);
    void own_reader();

    const ReadingRules &rules_;
    ChunkChain &chain_;
    WorkerResult &result_;
    std::unique_ptr<PgnReader> own_;
    GamePlace place_{};  // of the next game recorded
    std::uint64_t chunk_games_ = 0;
    // The games held that the check did not leave out, taken from the reader in exchange for those of the chunk
    // before, so that their buffers keep their capacity.
    std::vector<PgnGame> held_;
    std::size_t held_count_ = 0;
    std::uint64_t held_read_ = 0;
    std::array<std::uint64_t, kFilterCount> held_left_out_{};
};

} // namespace zbook
