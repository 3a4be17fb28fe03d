#pragma once
// A stream cut into chunks that several readers may read at once. A chunk ends just before a line that begins
// with '[' and a letter, after a line that does not, where a game nearly always begins, so the chunk after it can
// be read by a fresh reader before the one before it is read; whether that guess held is known once the chunk
// before is read (PgnReader::end_before_tag_line), and where it did not, the chunk is read again, going on with
// the reader of the chunk before. Either way each game comes out as one reader fed the whole stream gives it.
#include "pgn/pgn_reader.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zbook {

// A chunk's bytes: as a string's, but room at the end is not zeroed first, since it is read into at once.
class ChunkBytes {
public:
    ChunkBytes() = default;
    ChunkBytes(ChunkBytes &&other) noexcept { *this = std::move(other); }
    ChunkBytes &operator=(ChunkBytes &&other) noexcept
    {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    const char *data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_.get(), size_}; }
    void clear() { size_ = 0; }

    void append(const char *bytes, std::size_t count) { std::copy(bytes, bytes + count, grow(count)); }
    // Room for count more bytes at the end, their contents unset until written.
    char *grow(std::size_t count);
    // Keeps the first count bytes.
    void shrink(std::size_t count) { size_ = std::min(size_, count); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Chunks' bytes once read, for the chunks cut next, from any thread: the memory of a chunk serves again.
class ChunkBytesPool {
public:
    ChunkBytes take();
    void give_back(ChunkBytes bytes);

private:
    std::mutex mutex_;
    std::vector<ChunkBytes> spare_;
};

struct PgnChunk {
    // Where it ends: at the end of its stream; before a line that begins with '[' and a letter; or anywhere, cut
    // for its size where no such line came, so that the next chunk must go on with its reader.
    enum class End : std::uint8_t { Stream, TagLine, Cut };

    std::uint64_t index = 0;  // in its stream, counting from 0
    std::uint64_t stream = 0;  // streams cut by several chunkers at once have numbers of their own
    bool stream_start = true;              // the first chunk of its stream
    End begins_after = End::Stream;        // how the chunk before it ended: End::Stream for a stream's first
    End end = End::Stream;
    ChunkBytes bytes;
};

// Cuts the streams, one after another, into chunks of about chunk_bytes, handing each on as it is complete; their
// bytes come from the pool given, else from one of its own.
class PgnChunker {
public:
    using Take = std::function<void(PgnChunk &&)>;
    PgnChunker(std::size_t chunk_bytes, Take take, ChunkBytesPool *pool = nullptr);

    // Ends the stream before, if it was not ended.
    void begin_stream(std::uint64_t stream);
    // More bytes of the current stream.
    void add(std::string_view bytes);
    // Or, to read them in place, with no copy: room for the next bytes, as many as the chunk wants next (at least
    // one), then how many were put there.
    std::pair<char *, std::size_t> room();
    void added(std::size_t size);
    // The stream's last chunk holds whatever is left, perhaps nothing, so that its reader finishes the stream.
    void end_stream();
    ChunkBytesPool &pool() { return *pool_; }

private:
    std::size_t wanted() const;
    void cut();
    void hand_on(PgnChunk::End end, std::size_t length);

    const std::size_t target_;
    const std::size_t look_ahead_;
    const Take take_;
    ChunkBytesPool own_pool_;
    ChunkBytesPool *const pool_;
    std::uint64_t next_index_ = 0;
    bool open_ = false;
    std::uint64_t stream_ = 0;
    bool stream_start_ = true;
    PgnChunk::End begins_after_ = PgnChunk::End::Stream;
    ChunkBytes held_;            // of the chunk being filled
    std::size_t searched_ = 0;   // where in held_ the search for a cut goes on
    std::size_t any_tag_line_ = std::string_view::npos;  // the first tag line found there, if none began a game
    std::size_t room_ = 0;       // at the end of held_, given out by room()
};

// What reading a chunk leaves for the next chunk of its stream.
struct PgnHandover {
    // When set, the next chunk must be read on with this reader: a game, a comment or a cut line goes on there.
    std::unique_ptr<PgnReader> reader;
    // The stream's line numbers are the reader's plus this: of the reader above, else of a fresh one.
    std::uint64_t line_base = 0;
};

// Reads a chunk with the reader the chunk before handed over, or else with own made ready for it (the chunk's
// lines counted from line_base + 1), games to the sink; ends it as its end says, and hands over for the next
// chunk. own goes into the handover when the next chunk must go on with it, leaving it empty. A guess, read
// before the chunk before is known, passes an empty handover and, once the chunk before is read: when it handed
// over no reader, holds, with every line base raised by that one's; otherwise is read again with it.
PgnHandover read_chunk(const PgnChunk &chunk, PgnHandover before, std::unique_ptr<PgnReader> &own,
                       const PgnReader::GameSink &sink);

} // namespace zbook
