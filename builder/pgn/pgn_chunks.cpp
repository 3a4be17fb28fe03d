#include "pgn/pgn_chunks.h"

#include <algorithm>
#include <cstring>

namespace zbook {
namespace {

// A chunk is cut at the first tag line past its size that begins a game's tags, looked for within this many
// bytes at a time (or its size, when smaller); with none in kMostChunks sizes, at the first tag line there (all
// lines tags), else wherever it stands (a game of that size, or lines that end in CR alone).
constexpr std::size_t kLookAhead = 64 << 10;
constexpr std::size_t kMostChunks = 4;

// Whether the line [line, end) is a tag line: its first byte other than a blank is '[', then a letter.
bool is_tag_line(const char *line, const char *end)
{
    while (line < end && (*line == ' ' || *line == '\t'))
        ++line;
    return end - line >= 2 && line[0] == '[' && is_ascii_letter(static_cast<unsigned char>(line[1]));
}

// Where a cut may go, in bytes, or npos: before the first line at or past from that begins with '[' and a letter
// and follows a line that is not a tag line; and before the first line that begins so, whatever comes before it.
// A cut after another tag line would split a game's tags, so the chunk after it could not be read before the
// chunk before: that one's reader goes on into it.
struct TagLines {
    std::size_t game_start = std::string_view::npos;
    std::size_t any = std::string_view::npos;
};

TagLines find_tag_lines(const ChunkBytes &bytes, std::size_t from)
{
    const char *const data = bytes.data();
    const std::size_t size = bytes.size();
    TagLines found;
    for (std::size_t at = from; at + 2 < size; ++at) {
        const void *line_end = std::memchr(data + at, '\n', size - 2 - at);
        if (!line_end)
            break;
        at = std::size_t(static_cast<const char *>(line_end) - data);
        if (data[at + 1] != '[' || !is_ascii_letter(static_cast<unsigned char>(data[at + 2])))
            continue;
        if (found.any == std::string_view::npos)
            found.any = at + 1;
        const char *line = data + at;
        while (line > data && line[-1] != '\n')
            --line;
        if (!is_tag_line(line, data + at)) {
            found.game_start = at + 1;
            break;
        }
    }
    return found;
}

} // namespace

char *ChunkBytes::grow(std::size_t count)
{
    if (capacity_ - size_ < count) {
        const std::size_t capacity = std::max(size_ + count, capacity_ + capacity_ / 2);
        std::unique_ptr<char[]> data(new char[capacity]);
        std::copy(data_.get(), data_.get() + size_, data.get());
        data_ = std::move(data);
        capacity_ = capacity;
    }
    size_ += count;
    return data_.get() + size_ - count;
}

ChunkBytes ChunkBytesPool::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty())
        return {};
    ChunkBytes bytes = std::move(spare_.back());
    spare_.pop_back();
    return bytes;
}

void ChunkBytesPool::give_back(ChunkBytes bytes)
{
    bytes.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(bytes));
}

PgnChunker::PgnChunker(std::size_t chunk_bytes, Take take, ChunkBytesPool *pool)
    : target_(std::max<std::size_t>(chunk_bytes, 1)),
      look_ahead_(std::min(kLookAhead, target_)),
      take_(std::move(take)),
      pool_(pool ? pool : &own_pool_)
{
}

void PgnChunker::begin_stream(std::uint64_t stream)
{
    end_stream();
    open_ = true;
    stream_ = stream;
    next_index_ = 0;
    stream_start_ = true;
    begins_after_ = PgnChunk::End::Stream;
    searched_ = 0;
    any_tag_line_ = std::string_view::npos;
}

void PgnChunker::add(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t taken = std::min(wanted(), bytes.size());
        if (held_.empty())
            held_ = pool_->take();
        held_.append(bytes.data(), taken);
        bytes.remove_prefix(taken);
        cut();
    }
}

std::pair<char *, std::size_t> PgnChunker::room()
{
    if (held_.empty())
        held_ = pool_->take();
    room_ = wanted();
    return {held_.grow(room_), room_};
}

void PgnChunker::added(std::size_t size)
{
    held_.shrink(held_.size() - room_ + std::min(size, room_));
    room_ = 0;
    cut();
}

// Bytes enough to look for a cut past the chunk's size, and no more, so that little is left to copy past it.
std::size_t PgnChunker::wanted() const
{
    return std::max(held_.size(), target_) + look_ahead_ - held_.size();
}

// Hands on the chunks that the bytes held make.
void PgnChunker::cut()
{
    while (held_.size() >= target_ + look_ahead_) {
        const TagLines found = find_tag_lines(held_, std::max(searched_, target_ - 1));
        any_tag_line_ = std::min(any_tag_line_, found.any);
        if (found.game_start != std::string_view::npos) {
            hand_on(PgnChunk::End::TagLine, found.game_start);
        } else if (held_.size() >= kMostChunks * target_) {
            if (any_tag_line_ != std::string_view::npos)
                hand_on(PgnChunk::End::TagLine, any_tag_line_);
            else
                hand_on(PgnChunk::End::Cut, held_.size());
        } else {
            searched_ = held_.size() - 2;
            return;
        }
    }
}

void PgnChunker::end_stream()
{
    if (!open_)
        return;
    open_ = false;
    hand_on(PgnChunk::End::Stream, held_.size());
}

// The first length bytes of those held go on as a chunk; the rest begin the next.
void PgnChunker::hand_on(PgnChunk::End end, std::size_t length)
{
    PgnChunk chunk;
    chunk.index = next_index_++;
    chunk.stream = stream_;
    chunk.stream_start = stream_start_;
    chunk.begins_after = begins_after_;
    chunk.end = end;
    ChunkBytes rest;
    if (length < held_.size()) {
        rest = pool_->take();
        rest.append(held_.data() + length, held_.size() - length);
        held_.shrink(length);
    }
    chunk.bytes = std::move(held_);
    held_ = std::move(rest);
    stream_start_ = false;
    begins_after_ = end;
    searched_ = 0;
    any_tag_line_ = std::string_view::npos;
    take_(std::move(chunk));
}

PgnHandover read_chunk(const PgnChunk &chunk, PgnHandover before, std::unique_ptr<PgnReader> &own,
                       const PgnReader::GameSink &sink)
{
    std::unique_ptr<PgnReader> going_on = std::move(before.reader);
    PgnReader *reader = going_on.get();
    if (!reader) {
        reader = own.get();
        reader->restart(chunk.stream_start);
    }
    reader->feed(chunk.bytes.data(), chunk.bytes.size(), sink);
    PgnHandover after;
    after.line_base = before.line_base;
    if (chunk.end == PgnChunk::End::Stream) {
        reader->finish(sink);
    } else if (chunk.end == PgnChunk::End::TagLine && reader->end_before_tag_line(sink)) {
        after.line_base += reader->line() - 1;
    } else {
        after.reader = going_on ? std::move(going_on) : std::move(own);
        return after;
    }
    if (!own)
        own = std::move(going_on);  // a reader handed over earlier serves again
    return after;
}

} // namespace zbook
