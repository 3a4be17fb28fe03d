#pragma once
// The counts file: every (key, move) pair counted, with the games its mover won, drew, lost and of unknown result,
// kept beside a book so that later builds add to it instead of reading the old games again. The layout is
// described byte for byte in builder/README.md; a reader checks every checksum it passes and refuses a file cut
// short, damaged or of another version, naming it.
#include "count/pair_runs.h"
#include "count/recorder.h"
#include "input/read_only_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zbook {

// What was counted: counts may only be added to counts made the same way.
struct CountsHeader {
    int max_ply = 16;
    SideFilter side = SideFilter::Both;
    std::string filters;      // the filters in force as the options line names them, "" for none
    std::uint64_t games = 0;  // games counted into the file
};

// One difference between what two files counted, as "max-ply 16 here, 20 in FILE"; empty when they agree.
std::string counts_header_difference(const CountsHeader &wanted, const CountsHeader &found);

struct CountsIndexEntry {
    std::uint64_t first_key;
    std::uint64_t offset;  // of the block, from the start of the file (of the bytes, in CountsBlocks)
};

// Whole blocks of a key range, encoded: made on any thread, appended by one CountsFileWriter in key order.
struct CountsBlocks {
    std::string bytes;
    std::vector<CountsIndexEntry> index;
    std::uint64_t pairs = 0;
    PairTotals totals;  // every pair's games, summed (key and move unused)
};

// Encodes pairs, given in book order each once, into blocks.
class CountsEncoder {
public:
    void add(const PairTotals &pair);
    // The blocks closed so far; with finish, the block under way closed first. Empties the encoder.
    CountsBlocks take(bool finish);
    std::size_t bytes() const { return blocks_.bytes.size(); }

    static constexpr std::uint32_t kBlockPairs = 4096;

private:
    void close_block();
    CountsBlocks blocks_;
    std::string payload_;
    std::uint32_t block_pairs_ = 0;
    std::uint64_t block_key_ = 0;
    std::uint64_t last_key_ = 0;
    std::uint16_t last_move_ = 0;
};

// Writes a counts file through write, which throws when the bytes cannot be written: the header, blocks in key
// order, then the index and the trailer.
class CountsFileWriter {
public:
    using Write = std::function<void(const std::string &bytes)>;
    CountsFileWriter(Write write, const CountsHeader &header);
    void append(CountsBlocks &&blocks);
    // The index and the trailer; the file is then ready for its commit.
    void finish();

private:
    void write(const std::string &bytes);
    Write write_;
    std::uint64_t offset_ = 0;
    std::uint64_t pairs_ = 0;
    PairTotals totals_;
    std::vector<CountsIndexEntry> index_;
};

// Reads a counts file's pairs, as records, in book order: all of them, or those whose keys lie in [from, to), a
// to of 0 standing for the end of the key space (as the key past the last shard's wraps to). Throws
// std::runtime_error naming the file when it cannot be read, is no counts file, is of another version, is cut
// short or fails a checksum. Holds one block at a time.
class CountsReader : public PairCursor {
public:
    explicit CountsReader(const std::filesystem::path &path, std::uint64_t from = 0, std::uint64_t to = 0);
    CountsReader(const CountsReader &) = delete;
    CountsReader &operator=(const CountsReader &) = delete;

    // Reads the pairs of [from, to) instead, from the start of that range.
    void restart(std::uint64_t from, std::uint64_t to);

    const CountsHeader &header() const { return header_; }
    // From the trailer: the file's pairs, blocks and games by outcome.
    std::uint64_t pairs() const { return pairs_; }
    std::size_t blocks() const { return index_.size(); }
    const PairTotals &totals() const { return totals_; }
    std::uint64_t file_bytes() const { return file_bytes_; }

private:
    void refill() override;
    [[noreturn]] void fail(const std::string &what) const;
    void read_at(std::uint64_t offset, std::string &bytes, std::size_t size);
    void decode_pair(PairTotals &pair);

    ReadOnlyFile file_;
    std::string name_;  // for messages
    CountsHeader header_;
    std::uint64_t file_bytes_ = 0;
    std::uint64_t pairs_ = 0;
    PairTotals totals_;
    std::vector<CountsIndexEntry> index_;
    std::uint64_t from_ = 0, to_ = 0;
    std::size_t next_block_ = 0;
    std::string payload_;
    std::size_t payload_pos_ = 0;
    std::size_t payload_size_ = 0;  // without the zeros after it
    std::uint64_t last_key_ = 0;
    std::uint16_t last_move_ = 0;
    std::uint64_t pairs_read_ = 0;
    PairTotals totals_read_;
    std::vector<PackedPair> records_;
};

// Whether the file begins as a counts file does.
bool looks_like_counts_file(const std::filesystem::path &path);

} // namespace zbook
