#include "count/counts_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zbook {
namespace {

constexpr char kMagic[8] = {'Z', 'K', 'C', 'O', 'U', 'N', 'T', 'S'};
constexpr char kEndMagic[4] = {'Z', 'K', 'C', 'E'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderFixedBytes = 28;  // before the filters' text
constexpr std::size_t kBlockHeaderBytes = 16;
constexpr std::size_t kIndexEntryBytes = 16;
constexpr std::size_t kTrailerBytes = 64;
// Far above any filters' text; a length past it is damage, not a reason to take that much memory.
constexpr std::uint32_t kMaxFiltersBytes = 1 << 16;
// The most a block's payload can take: every pair at its longest.
constexpr std::uint64_t kMaxPairBytes = 10 + 2 + 1 + 4 * 10;

// A count of 0, 1 or 2 is its code in the pair's shape byte; larger ones are code 3 and follow as count - 3.
constexpr std::uint64_t kInlineCounts = 3;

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

char *put_varint(char *out, std::uint64_t value)
{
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

void CountsEncoder::add(const PairTotals &pair)
{
    char bytes[kMaxPairBytes];
    char *out = bytes;
    if (block_pairs_ == 0) {
        block_key_ = pair.key;
        out = put_u16(out, pair.move);
    } else if (pair.key != last_key_) {
        out = put_u16(put_varint(out, pair.key - last_key_), pair.move);
    } else {
        *out++ = 0;
        out = put_varint(out, std::uint64_t(pair.move - last_move_));
    }
    const std::uint64_t games[4] = {pair.wins, pair.draws, pair.losses, pair.unknown};
    std::uint8_t shape = 0;
    for (int i = 0; i < 4; ++i)
        shape |= std::uint8_t(std::min(games[i], kInlineCounts) << (2 * i));
    *out++ = char(shape);
    for (const std::uint64_t count : games)
        if (count >= kInlineCounts)
            out = put_varint(out, count - kInlineCounts);
    payload_.append(bytes, std::size_t(out - bytes));
    last_key_ = pair.key;
    last_move_ = pair.move;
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
    blocks_.index.push_back({block_key_, start});
    put_u64(out, block_key_);
    put_u32(out, block_pairs_);
    put_u32(out, std::uint32_t(payload_.size()));
    out += payload_;
    put_crc(out, start);
    payload_.clear();
    block_pairs_ = 0;
}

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
    this->write(out);
}

void CountsFileWriter::write(const std::string &bytes)
{
    write_(bytes);
    offset_ += bytes.size();
}

void CountsFileWriter::append(CountsBlocks &&blocks)
{
    for (const CountsIndexEntry &entry : blocks.index)
        index_.push_back({entry.first_key, offset_ + entry.offset});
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

CountsReader::CountsReader(const std::filesystem::path &path, std::uint64_t from, std::uint64_t to)
    : name_(path.u8string())
{
    const ReadOnlyFile::Opened opened = file_.open(path);
    if (opened == ReadOnlyFile::Opened::Vanished)
        fail("does not exist");
    if (opened != ReadOnlyFile::Opened::Ok)
        throw std::runtime_error(open_error(opened, name_));
    const std::int64_t size = file_.seek(0, SEEK_END);
    if (size < 0)
        fail("cannot be read");
    file_bytes_ = std::uint64_t(size);

    std::string bytes;
    if (file_bytes_ >= sizeof kMagic)
        read_at(0, bytes, sizeof kMagic);
    if (bytes.empty() || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        fail("is not a counts file");
    if (file_bytes_ < kHeaderFixedBytes + 4 + kTrailerBytes)
        fail("is cut short");
    read_at(0, bytes, kHeaderFixedBytes);
    if (const std::uint64_t version = get_le(bytes.data() + 8, 4); version != kVersion)
        fail("is a counts file of format version " + std::to_string(version) + ", which this program cannot read (it "
             "reads version " + std::to_string(kVersion) + ")");
    const std::uint64_t filters_bytes = get_le(bytes.data() + 24, 4);
    const std::uint64_t header_bytes = kHeaderFixedBytes + filters_bytes + 4;
    if (filters_bytes > kMaxFiltersBytes || header_bytes + kTrailerBytes > file_bytes_)
        fail("is cut short or damaged: its header does not fit");
    read_at(0, bytes, std::size_t(header_bytes));
    if (crc_of(bytes.data(), bytes.size() - 4) != get_le(bytes.data() + bytes.size() - 4, 4))
        fail("is damaged: its header fails its checksum");
    header_.max_ply = int(get_le(bytes.data() + 12, 2));
    const int side = std::uint8_t(bytes[14]);
    if (side > 2)
        fail("is damaged: its side is unknown");
    header_.side = side == 1 ? SideFilter::White : side == 2 ? SideFilter::Black : SideFilter::Both;
    header_.games = get_le(bytes.data() + 16, 8);
    header_.filters = bytes.substr(kHeaderFixedBytes, std::size_t(filters_bytes));

    std::string trailer;
    read_at(file_bytes_ - kTrailerBytes, trailer, kTrailerBytes);
    if (std::memcmp(trailer.data() + kTrailerBytes - 4, kEndMagic, sizeof kEndMagic) != 0)
        fail("is cut short: its trailer is missing");
    const std::uint64_t index_offset = get_le(trailer.data(), 8), blocks = get_le(trailer.data() + 8, 8);
    if (index_offset < header_bytes || blocks > (file_bytes_ - kTrailerBytes - index_offset) / kIndexEntryBytes ||
        index_offset + blocks * kIndexEntryBytes + kTrailerBytes != file_bytes_)
        fail("is damaged: its trailer does not match its size");
    std::string index;
    read_at(index_offset, index, std::size_t(blocks * kIndexEntryBytes));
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
        const CountsIndexEntry entry{get_le(index.data() + b * 16, 8), get_le(index.data() + b * 16 + 8, 8)};
        const std::uint64_t expected = b == 0 ? header_bytes : index_[b - 1].offset + kBlockHeaderBytes + 4;
        if ((b == 0 ? entry.offset != expected : entry.offset < expected) || entry.offset >= index_offset ||
            (b > 0 && entry.first_key < index_[b - 1].first_key))
            fail("is damaged: its index is out of order");
        index_.push_back(entry);
    }
    if ((blocks == 0 ? index_offset != header_bytes : false) || (blocks == 0) != (pairs_ == 0))
        fail("is damaged: its index does not match its pairs");

    restart(from, to);
}

void CountsReader::restart(std::uint64_t from, std::uint64_t to)
{
    from_ = from;
    to_ = to;
    pairs_read_ = 0;
    totals_read_ = PairTotals();
    // The block before the first that begins at from or later may hold from's first pairs too.
    next_block_ = std::size_t(std::lower_bound(index_.begin(), index_.end(), from_,
                                               [](const CountsIndexEntry &entry, std::uint64_t key) {
                                                   return entry.first_key < key;
                                               }) -
                              index_.begin());
    if (next_block_ > 0)
        --next_block_;
    refill();
}

[[noreturn]] void CountsReader::fail(const std::string &what) const
{
    throw std::runtime_error("the counts file " + name_ + " " + what);
}

void CountsReader::read_at(std::uint64_t offset, std::string &bytes, std::size_t size)
{
    bytes.resize(size);
    if (file_.seek(std::int64_t(offset), SEEK_SET) != std::int64_t(offset))
        fail("cannot be read");
    const std::ptrdiff_t got = file_.read(bytes.data(), size);
    if (got < 0)
        fail("cannot be read");
    if (std::size_t(got) != size)
        fail("is cut short");
}

// The payload is followed by kMaxPairBytes of zeros, so that a pair is decoded whole before its end is checked.
void CountsReader::decode_pair(PairTotals &pair)
{
    const char *in = payload_.data() + payload_pos_;
    const auto varint = [&]() {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = std::uint8_t(*in++);
            if (shift == 63 && b > 1)
                fail("is damaged: a number is too long");
            value |= std::uint64_t(b & 0x7f) << shift;
            if (b < 0x80)
                return value;
        }
    };
    const auto u16 = [&]() {
        const auto value = std::uint16_t(std::uint8_t(in[0]) | std::uint8_t(in[1]) << 8);
        in += 2;
        return value;
    };
    if (payload_pos_ == 0) {
        pair.key = last_key_;
        pair.move = u16();
    } else if (const std::uint64_t delta = varint(); delta != 0) {
        pair.key = last_key_ + delta;
        pair.move = u16();
        if (pair.key < last_key_)
            fail("is damaged: its keys are out of order");
    } else {
        const std::uint64_t step = varint();
        if (step == 0 || step > std::uint64_t(0xffff - last_move_))
            fail("is damaged: its moves are out of order");
        pair.key = last_key_;
        pair.move = std::uint16_t(last_move_ + step);
    }
    const auto shape = std::uint8_t(*in++);
    std::uint64_t *games[4] = {&pair.wins, &pair.draws, &pair.losses, &pair.unknown};
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t code = shape >> (2 * i) & 3;
        *games[i] = code < kInlineCounts ? code : kInlineCounts + varint();
    }
    payload_pos_ = std::size_t(in - payload_.data());
    if (payload_pos_ > payload_size_)
        fail("is damaged: a block ends inside a pair");
    last_key_ = pair.key;
    last_move_ = pair.move;
}

// Decodes the next block that holds pairs of the range into records.
void CountsReader::refill()
{
    records_.clear();
    while (records_.empty() && next_block_ < index_.size()) {
        const CountsIndexEntry &entry = index_[next_block_];
        if (to_ != 0 && entry.first_key >= to_)
            break;
        const std::uint64_t end = next_block_ + 1 < index_.size() ? index_[next_block_ + 1].offset
                                                                   : file_bytes_ - kTrailerBytes -
                                                                         index_.size() * kIndexEntryBytes;
        const std::uint64_t block_bytes = end - entry.offset;
        std::string header;
        read_at(entry.offset, header, kBlockHeaderBytes);
        const std::uint64_t block_key = get_le(header.data(), 8), pairs = get_le(header.data() + 8, 4),
                            payload_bytes = get_le(header.data() + 12, 4);
        if (block_key != entry.first_key || pairs == 0 || pairs > CountsEncoder::kBlockPairs ||
            kBlockHeaderBytes + payload_bytes + 4 != block_bytes || payload_bytes > pairs * kMaxPairBytes)
            fail("is damaged: the block at byte " + std::to_string(entry.offset) + " does not match its index");
        std::string block;
        read_at(entry.offset, block, std::size_t(block_bytes));
        if (crc_of(block.data(), block.size() - 4) != get_le(block.data() + block.size() - 4, 4))
            fail("is damaged: the block at byte " + std::to_string(entry.offset) + " fails its checksum");
        if (pairs_read_ > 0 && block_key < last_key_)
            fail("is damaged: its keys are out of order");
        payload_.assign(block, kBlockHeaderBytes, std::size_t(payload_bytes));
        payload_size_ = payload_.size();
        payload_.resize(payload_size_ + kMaxPairBytes, '\0');
        payload_pos_ = 0;
        const std::uint64_t previous_key = last_key_;
        const std::uint16_t previous_move = last_move_;
        last_key_ = block_key;
        bool past_range = false;
        for (std::uint64_t p = 0; p < pairs; ++p) {
            PairTotals pair;
            decode_pair(pair);
            if (p == 0 && pairs_read_ > 0 &&
                !(pair.key > previous_key || (pair.key == previous_key && pair.move > previous_move)))
                fail("is damaged: its keys are out of order");
            ++pairs_read_;
            totals_read_.add(pair);
            if (pair.key < from_)
                continue;
            if (to_ != 0 && pair.key >= to_) {
                past_range = true;
                continue;
            }
            put_records(pair, [this](const PackedPair &record) { records_.push_back(record); });
        }
        if (payload_pos_ != payload_size_)
            fail("is damaged: the block at byte " + std::to_string(entry.offset) + " has bytes past its pairs");
        ++next_block_;
        if (past_range) {
            next_block_ = index_.size();
            break;
        }
    }
    // Read whole, the file's pairs and games must add up to what its trailer says.
    if (records_.empty() && from_ == 0 && to_ == 0 && next_block_ == index_.size() &&
        (pairs_read_ != pairs_ || totals_read_.wins != totals_.wins || totals_read_.draws != totals_.draws ||
         totals_read_.losses != totals_.losses || totals_read_.unknown != totals_.unknown))
        fail("is damaged: its pairs do not add up to its totals");
    pos_ = records_.data();
    end_ = records_.data() + records_.size();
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
