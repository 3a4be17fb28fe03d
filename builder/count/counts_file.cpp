/*
 * Stores how often each (key, move) pair was won, drawn, lost or left unknown, in a compact file:
 * header, blocks of delta-coded pairs, index, trailer, all under CRC-32. Sorted pairs go into
 * CountsEncoder::add, leave through take as closed blocks, and reach the file through
 * CountsFileWriter::append; finish comes last and writes index and trailer. CountsReader checks
 * header, trailer and index first; restart then selects a key range, and refill decodes its blocks
 * one by one into the records between pos_ and end_. decode_block mirrors add step by step, so the
 * two have to change together.
 */
#include "count/counts_file.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zbook {
namespace {

constexpr char kMagic[8] = {'Z', 'K', 'C', 'O', 'U', 'N', 'T', 'S'};
constexpr char kEndMagic[4] = {'Z', 'K', 'C', 'E'};
constexpr std::uint32_t kVersion = 1;
// Magic at 0, version at 8, max ply at 12, side at 14, a zero byte, games at 16 and the length of
// the filters' text at 24. The reader uses these offsets as literals.
constexpr std::size_t kHeaderFixedBytes = 28;  // before the filters' text
constexpr std::size_t kBlockHeaderBytes = 16;
constexpr std::size_t kIndexEntryBytes = 24;
// Seven 8-byte numbers (index offset, blocks, pairs and the four totals), the checksum at 56 and
// the end magic at 60. Its fixed size lets the reader find it from the end of the file.
constexpr std::size_t kTrailerBytes = 64;
// Far above any filters' text; a length past it is damage, not a reason to take that much memory.
constexpr std::uint32_t kMaxFiltersBytes = 1 << 16;
constexpr std::size_t kMaxPairBytes = CountsEncoder::kMaxPairBytes;
constexpr std::size_t kWindowZeros = kMaxPairBytes + 8;
// Blocks read at once, where a range has that many: a file read whole takes few reads, and each reader little
// memory, as a build holds one for every counts file and thread.
constexpr std::uint64_t kReadBytes = 16 << 10;

// A count of 0, 1 or 2 is its code in the pair's shape byte; larger ones are code 3 and follow as count - 3.
constexpr std::uint64_t kInlineCounts = 3;

// Whether a shape byte has a count that follows it as a varint.
constexpr bool counts_follow(std::uint8_t shape)
{
    // A code of 3 has both bits of its field set. 0x0c (3 draws) gives 4 here, while 0x06 (2 wins,
    // 1 draw) gives 2, a meeting of two neighbouring fields that 0x55 masks away.
    return (shape & shape >> 1 & 0x55) != 0;
}

// For a shape whose counts are all in it: its record's games, and the games once more in fields of 16 bits,
// which a block's pairs (4096 at most, each of at most 2 games an outcome) add up in without a carry.
struct InlineGames {
    std::uint64_t record;
    std::uint64_t sums;
};
constexpr std::array<InlineGames, 256> inline_games()
{
    std::array<InlineGames, 256> table{};
    for (unsigned shape = 0; shape < 256; ++shape)
        for (int i = 0; i < 4; ++i) {
            // Wins are lowest in the shape but highest in both results, hence 3 - i. Shape 0x12, 2
            // wins and 1 loss, has sums of 2 << 48 | 1 << 16. Shapes with a code 3 get entries
            // too, but decode_block does not look them up.
            const std::uint64_t games = shape >> (2 * i) & 3;
            table[shape].record |= games << (PackedPair::kOutcomeBits * (3 - i));
            table[shape].sums |= games << (16 * (3 - i));
        }
    return table;
}
constexpr std::array<InlineGames, 256> kInlineGames = inline_games();

void put_u32(std::string &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += char(value >> shift & 0xff);
}

void put_u64(std::string &out, std::uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        out += char(value >> shift & 0xff);
}

constexpr std::uint64_t kByteTops = 0x8080808080808080u;
constexpr std::uint64_t kByteLows = 0x0101010101010101u;

// How many of the 8 bytes have their top bit set.
std::uint64_t tops_set(std::uint64_t tops)
{
    // tops may hold top bits only. Shifted down they are eight bytes of 0 or 1, which the
    // multiplication adds up in the highest byte; the sum is at most 8, so nothing carries.
    return (tops >> 7) * kByteLows >> 56;
}

// Writes the 8 bytes whatever value takes: the room written to keeps 8 bytes past its last pair.
char *put_varint(char *out, std::uint64_t value)
{
    // Below 2^56, the seven-bit groups are spread into bytes at once, and every byte below the highest one that
    // is not 0 gets its top bit.
    if (value < std::uint64_t(1) << 56) {
        // Splits the value into halves of 28 bits, then 14, then 7, each in a lane of 32, 16 and 8
        // bits. 300 is 2 * 128 + 44 and becomes 0x022c.
        std::uint64_t x = (value & 0x000000000fffffffu) | (value & 0x00fffffff0000000u) << 4;
        x = (x & 0x00003fff00003fffu) | (x & 0x0fffc0000fffc000u) << 2;
        x = (x & 0x007f007f007f007fu) | (x & 0x3f803f803f803f80u) << 1;
        // Adding 0x7f raises the top bit of each byte that is not 0, without a carry, as no byte
        // is above 0x7f. The shifts then spread the highest of these bits downwards, so zero
        // groups in the middle count too. For 0x022c reached is 0x8080; moved down a byte it marks
        // the low byte alone, which gives 0x02ac, stored as ac 02.
        std::uint64_t reached = (x + 0x7f7f7f7f7f7f7f7fu) & kByteTops;
        reached |= reached >> 8;
        reached |= reached >> 16;
        reached |= reached >> 32;
        x |= reached >> 8;
        for (int i = 0; i < 8; ++i)
            out[i] = char(x >> (8 * i));
        const std::uint64_t bytes = tops_set(reached);
        // A value of 0 reaches no byte but still takes one.
        return out + bytes + (bytes == 0);
    }
    while (value >= 0x80) {
        *out++ = char((value & 0x7f) | 0x80);
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

char *put_u16(char *out, std::uint16_t value)
{
    *out++ = char(value & 0xff);
    *out++ = char(value >> 8);
    return out;
}

std::uint64_t get_le(const char *bytes, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes[i]);
    return value;
}

std::uint32_t crc_of(const char *bytes, std::size_t size, std::uint32_t crc = 0)
{
    while (size > 0) {
        // zlib takes the length as an unsigned int, so longer runs go in steps of 1 GiB, each
        // carrying on from the crc before. The crc argument lets the reader do the same across two
        // buffers, index and trailer.
        const auto step = unsigned(std::min<std::size_t>(size, 1u << 30));
        crc = std::uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(bytes), step));
        bytes += step;
        size -= step;
    }
    return crc;
}

void put_crc(std::string &out, std::size_t from)
{
    put_u32(out, crc_of(out.data() + from, out.size() - from));
}

int side_code(SideFilter side)
{
    return side == SideFilter::White ? 1 : side == SideFilter::Black ? 2 : 0;
}

} // namespace

// Reports the first difference only, in the order max ply, side, filters; an empty string means
// none. The number of games is not compared. The text stops after "in", as in "max-ply 40 here, 30
// in", which leaves the caller to name the place.
std::string counts_header_difference(const CountsHeader &wanted, const CountsHeader &found)
{
    if (wanted.max_ply != found.max_ply)
        return "max-ply " + std::to_string(wanted.max_ply) + " here, " + std::to_string(found.max_ply) + " in";
    if (wanted.side != found.side)
        return std::string("side ") + side_name(wanted.side) + " here, " + side_name(found.side) + " in";
    if (wanted.filters != found.filters) {
        const auto named = [](const std::string &filters) { return filters.empty() ? "no filters" : filters; };
        return named(wanted.filters) + " here, " + named(found.filters) + " in";
    }
    return std::string();
}

// Pairs must come in strictly ascending order of key, then move. This is not checked here, but the
// reader refuses a step back or a repeat. The 8 spare bytes of payload_ take the whole words that
// put_varint writes.
void CountsEncoder::add(const PairTotals &pair)
{
    if (!payload_)
        payload_ = std::make_unique<char[]>(kBlockPairs * kMaxPairBytes + 8);
    char *out;
    // A block's first pair leaves its key to the block header, so a block can be decoded without
    // the ones before it.
    if (block_pairs_ == 0) {
        block_key_ = pair.key;
        out = put_u16(payload_.get(), pair.move);
    } else if (pair.key != last_key_) {
        // Keys that differ give a delta of at least 1, which leaves a 0 byte free to mean the same
        // key again, followed by the step in move.
        out = put_u16(put_varint(payload_end_, pair.key - last_key_), pair.move);
    } else {
        out = payload_end_;
        *out++ = 0;
        out = put_varint(out, std::uint64_t(pair.move - last_move_));
    }
    const std::uint64_t games[4] = {pair.wins, pair.draws, pair.losses, pair.unknown};
    std::uint8_t shape = 0;
    // 5 wins and 1 loss give the codes 3, 0, 1, 0, so shape 0x13, followed by a single varint of 2
    // for the wins.
    for (int i = 0; i < 4; ++i)
        shape |= std::uint8_t(std::min(games[i], kInlineCounts) << (2 * i));
    *out++ = char(shape);
    if (counts_follow(shape))
        for (const std::uint64_t count : games)
            if (count >= kInlineCounts)
                out = put_varint(out, count - kInlineCounts);
    payload_end_ = out;
    last_key_ = pair.key;
    last_move_ = pair.move;
    // Counted as pairs arrive, not when their block closes, so take(false) may hand out counts
    // whose bytes come with a later take. Counts and bytes agree once the last block has been
    // taken.
    ++blocks_.pairs;
    blocks_.totals.add(pair);
    if (++block_pairs_ == kBlockPairs)
        close_block();
}

void CountsEncoder::close_block()
{
    if (block_pairs_ == 0)
        return;
    std::string &out = blocks_.bytes;
    const std::size_t start = out.size();
    const auto payload_bytes = std::size_t(payload_end_ - payload_.get());
    blocks_.index.push_back({block_key_, last_key_, start});
    out.reserve(start + kBlockHeaderBytes + payload_bytes + 4);
    put_u64(out, block_key_);
    put_u32(out, block_pairs_);
    put_u32(out, std::uint32_t(payload_bytes));
    out.append(payload_.get(), payload_bytes);
    put_crc(out, start);
    block_pairs_ = 0;
}

// Without finish the open block stays in payload_ and goes on filling, so block boundaries do not
// depend on how often this is called. blocks_ is replaced because its plain counts survive a move
// and would be handed out twice.
CountsBlocks CountsEncoder::take(bool finish)
{
    if (finish)
        close_block();
    CountsBlocks taken = std::move(blocks_);
    blocks_ = CountsBlocks();
    return taken;
}

CountsFileWriter::CountsFileWriter(Write write, const CountsHeader &header) : write_(std::move(write))
{
    std::string out(kMagic, sizeof kMagic);
    put_u32(out, kVersion);
    char max_ply[2];
    out.append(max_ply, std::size_t(put_u16(max_ply, std::uint16_t(header.max_ply)) - max_ply));
    out += char(side_code(header.side));
    out += '\0';
    put_u64(out, header.games);
    put_u32(out, std::uint32_t(header.filters.size()));
    out += header.filters;
    put_crc(out, 0);
    // The constructor's parameter, already moved from, hides the method of the same name, hence
    // this->.
    this->write(out);
}

void CountsFileWriter::write(const std::string &bytes)
{
    write_(bytes);
    offset_ += bytes.size();
}

void CountsFileWriter::append(CountsBlocks &&blocks)
{
    // The entries are shifted before write moves offset_ past these bytes. A block at 100 in a
    // batch that lands at byte 5000 is indexed at 5100.
    for (const CountsIndexEntry &entry : blocks.index)
        index_.push_back({entry.first_key, entry.last_key, offset_ + entry.offset});
    pairs_ += blocks.pairs;
    totals_.add(blocks.totals);
    write(blocks.bytes);
    std::string().swap(blocks.bytes);
}

void CountsFileWriter::finish()
{
    std::string out;
    const std::uint64_t index_offset = offset_;
    for (const CountsIndexEntry &entry : index_) {
        put_u64(out, entry.first_key);
        put_u64(out, entry.last_key);
        put_u64(out, entry.offset);
    }
    put_u64(out, index_offset);
    put_u64(out, index_.size());
    put_u64(out, pairs_);
    for (const std::uint64_t games : {totals_.wins, totals_.draws, totals_.losses, totals_.unknown})
        put_u64(out, games);
    put_crc(out, 0);
    out.append(kEndMagic, sizeof kEndMagic);
    write(out);
}

// The order of the checks decides the message: the magic comes first, so a foreign file is called
// just that, and the version before the checksum, as another version may lay out its header
// differently. Lengths are held against the file's size before memory is taken for them.
CountsReader::CountsReader(const std::filesystem::path &path, std::uint64_t from, std::uint64_t to)
    : file_(std::make_shared<ReadOnlyFile>()), name_(path.u8string())
{
    const ReadOnlyFile::Opened opened = file_->open(path);
    if (opened == ReadOnlyFile::Opened::Vanished)
        fail("does not exist");
    if (opened != ReadOnlyFile::Opened::Ok)
        throw std::runtime_error(open_error(opened, name_));
    const std::int64_t size = file_->seek(0, SEEK_END);
    if (size < 0)
        fail("cannot be read");
    file_bytes_ = std::uint64_t(size);

    std::string bytes(sizeof kMagic, '\0');
    if (file_bytes_ < sizeof kMagic)
        fail("is not a counts file");
    read_at(0, bytes.data(), sizeof kMagic);
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        fail("is not a counts file");
    if (file_bytes_ < kHeaderFixedBytes + 4 + kTrailerBytes)
        fail("is cut short");
    bytes.resize(kHeaderFixedBytes);
    read_at(0, bytes.data(), kHeaderFixedBytes);
    if (const std::uint64_t version = get_le(bytes.data() + 8, 4); version != kVersion)
        fail("is a counts file of format version " + std::to_string(version) + ", which this program cannot read (it "
             "reads version " + std::to_string(kVersion) + ")");
    const std::uint64_t filters_bytes = get_le(bytes.data() + 24, 4);
    const std::uint64_t header_bytes = kHeaderFixedBytes + filters_bytes + 4;
    if (filters_bytes > kMaxFiltersBytes || header_bytes + kTrailerBytes > file_bytes_)
        fail("is cut short or damaged: its header does not fit");
    bytes.resize(std::size_t(header_bytes));
    read_at(0, bytes.data(), bytes.size());
    if (crc_of(bytes.data(), bytes.size() - 4) != get_le(bytes.data() + bytes.size() - 4, 4))
        fail("is damaged: its header fails its checksum");
    header_.max_ply = int(get_le(bytes.data() + 12, 2));
    const int side = std::uint8_t(bytes[14]);
    if (side > 2)
        fail("is damaged: its side is unknown");
    header_.side = side == 1 ? SideFilter::White : side == 2 ? SideFilter::Black : SideFilter::Both;
    header_.games = get_le(bytes.data() + 16, 8);
    header_.filters = bytes.substr(kHeaderFixedBytes, std::size_t(filters_bytes));

    std::string trailer(kTrailerBytes, '\0');
    read_at(file_bytes_ - kTrailerBytes, trailer.data(), kTrailerBytes);
    if (std::memcmp(trailer.data() + kTrailerBytes - 4, kEndMagic, sizeof kEndMagic) != 0)
        fail("is cut short: its trailer is missing");
    index_offset_ = get_le(trailer.data(), 8);
    const std::uint64_t blocks = get_le(trailer.data() + 8, 8);
    // The division bounds blocks, so the product after it cannot overflow. With no filters and one
    // block of a single 3-byte pair, header 32, block 23, index 24 and trailer 64 make 143 bytes,
    // with index_offset_ at 55.
    if (index_offset_ < header_bytes || index_offset_ > file_bytes_ - kTrailerBytes ||
        blocks > (file_bytes_ - kTrailerBytes - index_offset_) / kIndexEntryBytes ||
        index_offset_ + blocks * kIndexEntryBytes + kTrailerBytes != file_bytes_)
        fail("is damaged: its trailer does not match its size");
    std::string index(std::size_t(blocks * kIndexEntryBytes), '\0');
    read_at(index_offset_, index.data(), index.size());
    std::uint32_t crc = crc_of(index.data(), index.size());
    crc = crc_of(trailer.data(), kTrailerBytes - 8, crc);
    if (crc != get_le(trailer.data() + kTrailerBytes - 8, 4))
        fail("is damaged: its index or trailer fails its checksum");
    pairs_ = get_le(trailer.data() + 16, 8);
    totals_.wins = get_le(trailer.data() + 24, 8);
    totals_.draws = get_le(trailer.data() + 32, 8);
    totals_.losses = get_le(trailer.data() + 40, 8);
    totals_.unknown = get_le(trailer.data() + 48, 8);
    index_.reserve(std::size_t(blocks));
    for (std::size_t b = 0; b < blocks; ++b) {
        const char *at = index.data() + b * kIndexEntryBytes;
        const CountsIndexEntry entry{get_le(at, 8), get_le(at + 8, 8), get_le(at + 16, 8)};
        // The first block starts right after the header, a later one at least 20 bytes, a block
        // header and checksum, past the one before. First key and previous last key may be equal,
        // as the moves of one key can run on into the next block.
        const std::uint64_t expected = b == 0 ? header_bytes : index_[b - 1].offset + kBlockHeaderBytes + 4;
        if ((b == 0 ? entry.offset != expected : entry.offset < expected) || entry.offset >= index_offset_ ||
            entry.last_key < entry.first_key || (b > 0 && entry.first_key < index_[b - 1].last_key))
            fail("is damaged: its index is out of order");
        index_.push_back(entry);
    }
    // Without blocks there is no entry to check against the header's end, so the index itself must
    // start there.
    if ((blocks == 0 ? index_offset_ != header_bytes : false) || (blocks == 0) != (pairs_ == 0))
        fail("is damaged: its index does not match its pairs");

    restart(from, to);
}

// Selects keys of at least from and below to, where a to of 0 means no upper end, and decodes the
// first block at once. With blocks of keys 10-20, 20-30 and 40-50, the range 20 to 40 starts at
// block 0, whose last key is 20, and stops before block 2.
void CountsReader::restart(std::uint64_t from, std::uint64_t to)
{
    from_ = from;
    to_ = to;
    pairs_read_ = 0;
    totals_read_ = PairTotals();
    // Keys are in order across blocks, so the last keys are as well as the first.
    next_block_ = std::size_t(std::lower_bound(index_.begin(), index_.end(), from_,
                                               [](const CountsIndexEntry &entry, std::uint64_t key) {
                                                   return entry.last_key < key;
                                               }) -
                              index_.begin());
    end_block_ = to_ == 0 ? index_.size()
                          : std::size_t(std::lower_bound(index_.begin() + std::ptrdiff_t(next_block_), index_.end(),
                                                         to_,
                                                         [](const CountsIndexEntry &entry, std::uint64_t key) {
                                                             return entry.first_key < key;
                                                         }) -
                                        index_.begin());
    refill();
}

[[noreturn]] void CountsReader::fail(const std::string &what) const
{
    throw std::runtime_error("the counts file " + name_ + " " + what);
}

void CountsReader::read_at(std::uint64_t offset, char *bytes, std::size_t size)
{
    if (!read_at_offset(file_->descriptor(), bytes, size, offset))
        fail(errno == 0 ? "is cut short" : "cannot be read");
}

// The new reader shares the open file and copies the checked header and index, so neither is read
// again. It starts on the whole file, whatever range this one is on.
std::unique_ptr<CountsReader> CountsReader::another() const
{
    std::unique_ptr<CountsReader> reader(new CountsReader());
    reader->file_ = file_;
    reader->name_ = name_;
    reader->header_ = header_;
    reader->file_bytes_ = file_bytes_;
    reader->index_offset_ = index_offset_;
    reader->pairs_ = pairs_;
    reader->totals_ = totals_;
    reader->index_ = index_;
    reader->restart(0, 0);
    return reader;
}

std::uint64_t CountsReader::block_end(std::size_t block) const
{
    return block + 1 < index_.size() ? index_[block + 1].offset : index_offset_;
}

// Reads the range's blocks from first on, as many as fit in one read, and at least that one.
void CountsReader::read_blocks(std::size_t first)
{
    const std::uint64_t offset = index_[first].offset;
    std::size_t end = first + 1;
    // Blocks of 6000 bytes are read two at a time, as a third would pass 16384. Blocks beyond the
    // range are not read ahead.
    while (end < end_block_ && block_end(end) - offset <= kReadBytes)
        ++end;
    const auto bytes = std::size_t(block_end(end - 1) - offset);
    if (window_.size() < bytes + kWindowZeros)
        window_.resize(bytes + kWindowZeros);
    window_first_ = window_end_ = first;  // nothing held, should the read fail
    read_at(offset, window_.data(), bytes);
    std::memset(window_.data() + bytes, 0, kWindowZeros);
    window_offset_ = offset;
    window_first_ = first;
    window_end_ = end;
}

// Decodes the block into records_, checking it against its index entry and the block before it. A pair reads at
// most kMaxPairBytes (a varint looks at 8 bytes at once), so none reads past the zeros after the window before its
// end is checked.
void CountsReader::decode_block(std::size_t block)
{
    if (block < window_first_ || block >= window_end_)
        read_blocks(block);
    const CountsIndexEntry &entry = index_[block];
    const char *bytes = window_.data() + (entry.offset - window_offset_);
    const std::uint64_t block_bytes = block_end(block) - entry.offset;
    const std::uint64_t block_key = get_le(bytes, 8), pairs = get_le(bytes + 8, 4),
                        payload_bytes = get_le(bytes + 12, 4);
    const auto where = [&entry] { return "the block at byte " + std::to_string(entry.offset); };
    if (block_key != entry.first_key || pairs == 0 || pairs > CountsEncoder::kBlockPairs ||
        kBlockHeaderBytes + payload_bytes + 4 != block_bytes || payload_bytes > pairs * kMaxPairBytes)
        fail("is damaged: " + where() + " does not match its index");
    if (crc_of(bytes, std::size_t(block_bytes - 4)) != get_le(bytes + block_bytes - 4, 4))
        fail("is damaged: " + where() + " fails its checksum");

    const auto *in = reinterpret_cast<const std::uint8_t *>(bytes + kBlockHeaderBytes);
    const std::uint8_t *const payload_end = in + payload_bytes;
    const auto varint = [&]() {
        std::uint64_t value = *in;
        if (value < 0x80) {
            ++in;
            return value;
        }
        // Up to 8 bytes at once: masked to the first whose top bit is clear, their seven-bit groups packed.
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word |= std::uint64_t(in[i]) << (8 * i);
        // The lowest clear top bit marks the number's last byte, and kept covers all bits up to
        // it. If that is bit 63, the shift gives 0 and the subtraction all ones, as 8 bytes need.
        // ac 02 keeps 0x02ac, drops its top bits to 0x022c and packs to 0x012c, 300.
        if (const std::uint64_t ends = ~word & kByteTops; ends != 0) {
            const std::uint64_t kept = ((ends & (0 - ends)) << 1) - 1;
            in += tops_set(kept & kByteTops);
            word &= kept & 0x7f7f7f7f7f7f7f7fu;
            word = (word & 0x007f007f007f007fu) | (word & 0x7f007f007f007f00u) >> 1;
            word = (word & 0x00003fff00003fffu) | (word & 0x3fff00003fff0000u) >> 2;
            return (word & 0x000000000fffffffu) | (word & 0x0fffffff00000000u) >> 4;
        }
        // All eight top bits are set, so the number has 9 or 10 bytes. The tenth, at shift 63, has
        // room for one bit; refusing more than 1 there also ends the loop.
        value = *in++ & 0x7f;
        for (int shift = 7;; shift += 7) {
            const std::uint64_t b = *in++;
            if (shift == 63 && b > 1)
                fail("is damaged: a number is too long");
            value |= (b & 0x7f) << shift;
            if (b < 0x80)
                return value;
        }
    };
    const auto u16 = [&]() {
        const auto value = std::uint16_t(in[0] | in[1] << 8);
        in += 2;
        return value;
    };
    // A pair comes after the one before it, across blocks too when the one before was decoded last.
    const bool follows = decoded_block_ != SIZE_MAX && decoded_block_ + 1 == block;
    const std::uint64_t previous_key = last_key_;
    const std::uint16_t previous_move = last_move_;
    // Should a check below throw, no block counts as the one decoded last.
    decoded_block_ = SIZE_MAX;
    std::uint64_t key = block_key;
    std::uint16_t move = u16();
    if (follows && !(key > previous_key || (key == previous_key && move > previous_move)))
        fail("is damaged: its keys are out of order");

    if (records_.size() < pairs)
        records_.resize(std::size_t(pairs));
    PackedPair *out = records_.data(), *out_end = records_.data() + records_.size();
    std::uint64_t inline_sums = 0;
    PairTotals long_sums;  // of the pairs with counts that follow their shapes
    for (std::uint64_t p = 0; p < pairs; ++p) {
        if (p > 0) {
            if (const std::uint64_t delta = varint(); delta != 0) {
                if (key + delta < key)
                    fail("is damaged: its keys are out of order");
                key += delta;
                move = u16();
            } else {
                const std::uint64_t step = varint();
                // A step of 0 would repeat a pair, and 0xffff - move is the largest that keeps the
                // move in 16 bits.
                if (step == 0 || step > std::uint64_t(0xffff - move))
                    fail("is damaged: its moves are out of order");
                move = std::uint16_t(move + step);
            }
        }
        const std::uint8_t shape = *in++;
        if (!counts_follow(shape)) {
            *out++ = {key, std::uint64_t(move) << 48 | kInlineGames[shape].record};
            inline_sums += kInlineGames[shape].sums;
        } else {
            PairTotals pair{key, move};
            std::uint64_t *games[4] = {&pair.wins, &pair.draws, &pair.losses, &pair.unknown};
            for (int i = 0; i < 4; ++i) {
                const std::uint64_t code = shape >> (2 * i) & 3;
                *games[i] = code < kInlineCounts ? code : kInlineCounts + varint();
            }
            long_sums.add(pair);
            // Past one record's fields, a pair takes more than one record; room for the pairs still to come.
            put_records(pair, [&](const PackedPair &record) {
                // Keeps a slot for each pair still to come, so the inline branch above can store
                // without checking. records_ starts with at least pairs slots, and only a pair of
                // several records eats into the others' share. out is turned into an index because
                // resize can move the memory.
                if (std::uint64_t(out_end - out) < 1 + (pairs - p)) {
                    const auto at = std::size_t(out - records_.data());
                    records_.resize(2 * records_.size());
                    out = records_.data() + at;
                    out_end = records_.data() + records_.size();
                }
                *out++ = record;
            });
        }
        if (in > payload_end)
            fail("is damaged: a block ends inside a pair");
    }
    if (in != payload_end)
        fail("is damaged: " + where() + " has bytes past its pairs");
    if (key != entry.last_key)
        fail("is damaged: " + where() + " does not match its index");
    decoded_block_ = block;
    last_key_ = key;
    last_move_ = move;
    // Counted over the whole block, before the trimming below, so these sums are comparable with
    // the trailer only when the range is the whole file.
    pairs_read_ += pairs;
    totals_read_.add(long_sums);
    totals_read_.wins += inline_sums >> 48;
    totals_read_.draws += inline_sums >> 32 & 0xffff;
    totals_read_.losses += inline_sums >> 16 & 0xffff;
    totals_read_.unknown += inline_sums & 0xffff;

    // Only a range's first and last blocks may hold keys outside it.
    const PackedPair *first = records_.data(), *last = out;
    const auto key_below = [](const PackedPair &record, std::uint64_t bound) { return record.key < bound; };
    if (entry.first_key < from_)
        first = std::lower_bound(first, last, from_, key_below);
    if (to_ != 0 && entry.last_key >= to_)
        last = std::lower_bound(first, last, to_, key_below);
    pos_ = first;
    end_ = last;
}

// Decodes the range's next block that holds any of its pairs.
void CountsReader::refill()
{
    pos_ = end_ = nullptr;
    // A block picked by the index may be empty once trimmed: one that holds just the keys 10 and
    // 30 is decoded for the range 15 to 25 and yields nothing. pos_ == end_ after the loop means
    // that the range is used up.
    while (pos_ == end_ && next_block_ < end_block_)
        decode_block(next_block_++);
    // Read whole, the file's pairs and games must add up to what its trailer says.
    if (pos_ == end_ && from_ == 0 && to_ == 0 && next_block_ == index_.size() &&
        (pairs_read_ != pairs_ || totals_read_.wins != totals_.wins || totals_read_.draws != totals_.draws ||
         totals_read_.losses != totals_.losses || totals_read_.unknown != totals_.unknown))
        fail("is damaged: its pairs do not add up to its totals");
}

bool looks_like_counts_file(const std::filesystem::path &path)
{
    ReadOnlyFile file;
    if (file.open(path) != ReadOnlyFile::Opened::Ok)
        return false;
    char bytes[sizeof kMagic];
    return file.read(bytes, sizeof bytes) == std::ptrdiff_t(sizeof bytes) &&
           std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

} // namespace zbook
