#pragma once
// The streams of an input file cut into chunks for the threads that read them, a step at a time, so that the
// files of a folder are decoded side by side by whichever threads are free, each reading what it decoded.
#include "input/pgn_source.h"
#include "pgn/pgn_chunks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zbook {

// A stream's number orders its games and problems whatever thread cuts it: the file's place in the input, then
// the stream's in the file.
constexpr unsigned kStreamInFileBits = 32;

inline std::uint64_t stream_number(std::size_t file, std::size_t stream_in_file)
{
    return std::uint64_t(file) << kStreamInFileBits | stream_in_file;
}

inline std::size_t file_of_stream(std::uint64_t stream)
{
    return std::size_t(stream >> kStreamInFileBits);
}

inline std::size_t stream_in_file(std::uint64_t stream)
{
    return std::size_t(stream & ((std::uint64_t(1) << kStreamInFileBits) - 1));
}

// Cuts every stream of the opened source, the file's place in the input given, into the chunker, reading plain
// bytes in place; names gets each stream's name in turn; after_block runs after each block taken from the file.
void cut_streams(PgnSource &source, std::size_t file, PgnChunker &chunker, std::vector<std::string> &names,
                 const std::function<void()> &after_block);

// An opened source cut a step at a time, by one thread at a time, which may differ from step to step. The source
// and names must outlive it.
class FileCutter {
public:
    FileCutter(PgnSource &source, std::size_t file, std::uintmax_t size, std::vector<std::string> &names,
               std::size_t chunk_bytes, ChunkBytesPool &pool);

    // Cuts on until a chunk is complete, or to the file's end; false at the end, which is then done().
    bool cut_more(std::vector<PgnChunk> &chunks);
    // From any thread: once true, the file's damage and failure may be read from its source.
    bool done() const { return done_.load(std::memory_order_acquire); }
    // From any thread: bytes of the file not yet taken.
    std::uintmax_t bytes_left() const { return size_ - source_.position(); }

private:
    PgnSource &source_;
    const std::size_t file_;
    const std::uintmax_t size_;
    std::vector<std::string> &names_;
    std::vector<PgnChunk> *cut_ = nullptr;  // where the chunker puts the chunks of the step under way
    PgnChunker chunker_;
    bool in_stream_ = false;
    std::atomic<bool> done_{false};
};

} // namespace zbook
