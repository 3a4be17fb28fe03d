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
#include <memory>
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
    // A reader of a key range starts at the first block that reaches it, without reading the one before.
    std::uint64_t last_key;
    std::uint64_t offset;  // of the block, from the start of the file (of the bytes, in CountsBlocks)
};

// Whole blocks of a key range, encoded: made on any thread, appended by one CountsFileWriter in key order.
struct CountsBlocks {
    std::string bytes;
    std::vector<CountsIndexEntry> index;
    std::uint64_t pairs = 0;
    PairTotals totals;  // every pair's games, summed (key and move unused)
};

// Encodes pairs, given in book order each once, into blocks. Kept from one range to the next, it keeps the
// room a block's pairs are encoded in.
class CountsEncoder {
public:
    void add(const PairTotals &pair);
    // The blocks closed so far; with finish, the block under way closed first. Empties the encoder.
    CountsBlocks take(bool finish);
    std::size_t bytes() const { return blocks_.bytes.size(); }

    static constexpr std::uint32_t kBlockPairs = 4096;
    // The most a pair can take: its key's varint, its move, its shape byte and four counts' varints.
    static constexpr std::size_t kMaxPairBytes = 10 + 2 + 1 + 4 * 10;

private:
    void close_block();
    CountsBlocks blocks_;
    std::unique_ptr<char[]> payload_;  // kBlockPairs pairs at their longest
    char *payload_end_ = nullptr;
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
// short or fails a checksum. Holds the blocks of one read at a time: a range's, up to 16 kB or one block.
class CountsReader : public PairCursor {
public:
    explicit CountsReader(const std::filesystem::path &path, std::uint64_t from = 0, std::uint64_t to = 0);
    CountsReader(const CountsReader &) = delete;
    CountsReader &operator=(const CountsReader &) = delete;

    // Another reader of the same file, its checks already passed, through the same descriptor: a build gives one
    // to each thread, and a hundred files on sixteen threads would otherwise pass the open-file limit.
    std::unique_ptr<CountsReader> another() const;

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
    void read_at(std::uint64_t offset, char *bytes, std::size_t size);
    std::uint64_t block_end(std::size_t block) const;
    void read_blocks(std::size_t first);
    void decode_block(std::size_t block);

    CountsReader() = default;

    std::shared_ptr<ReadOnlyFile> file_;  // read at offsets only, so readers on other threads may share it
    std::string name_;  // for messages
    CountsHeader header_;
    std::uint64_t file_bytes_ = 0;
    std::uint64_t index_offset_ = 0;  // the blocks end there
    std::uint64_t pairs_ = 0;
    PairTotals totals_;
    std::vector<CountsIndexEntry> index_;
    std::uint64_t from_ = 0, to_ = 0;
    std::size_t next_block_ = 0;
    std::size_t end_block_ = 0;  // past the range's last block
    // Blocks read at once, from the offset of the first, with zeros after them.
    std::string window_;
    std::uint64_t window_offset_ = 0;
    std::size_t window_first_ = 0, window_end_ = 0;
    // Of the block decoded last, for the order of the next one's first pair.
    std::size_t decoded_block_ = SIZE_MAX;
    std::uint64_t last_key_ = 0;
    std::uint16_t last_move_ = 0;
    std::uint64_t pairs_read_ = 0;
    PairTotals totals_read_;
    std::vector<PackedPair> records_;
};

// Whether the file begins as a counts file does.
bool looks_like_counts_file(const std::filesystem::path &path);

} // namespace zbook
