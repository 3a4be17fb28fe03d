/*
 * Feeds the bytes of an opened source to a chunker, stream by stream. cut_streams does it in one
 * run with a callback between blocks, while FileCutter stops as soon as a step has given a chunk
 * and remembers whether it is inside a stream. Both number a stream and record its name as it
 * begins, and both end it when a block comes back empty.
 */
#include "run/file_cutter.h"

#include <utility>

namespace zbook {
namespace {

// The stream's next bytes to the chunker, read in place where the source can; false at the stream's end.
bool cut_block(PgnSource &source, PgnChunker &chunker)
{
    if (source.reads_in_place()) {
        const auto [room, size] = chunker.room();
        const std::size_t got = source.read_into(room, size);
        chunker.added(got);
        return got > 0;
    }
    const std::string_view block = source.read();
    chunker.add(block);
    return !block.empty();
}

} // namespace

void cut_streams(PgnSource &source, std::size_t file, PgnChunker &chunker, std::vector<std::string> &names,
                 const std::function<void()> &after_block)
{
    for (std::size_t stream = 0; source.next_stream(); ++stream) {
        chunker.begin_stream(stream_number(file, stream));
        names.push_back(source.stream_name());
        while (cut_block(source, chunker))
            after_block();
        chunker.end_stream();
    }
}

FileCutter::FileCutter(PgnSource &source, std::size_t file, std::uintmax_t size, std::vector<std::string> &names,
                       std::size_t chunk_bytes, ChunkBytesPool &pool)
    : source_(source),
      file_(file),
      size_(size),
      names_(names),
      chunker_(chunk_bytes, [this](PgnChunk &&chunk) { cut_->push_back(std::move(chunk)); }, &pool)
{
}

bool FileCutter::cut_more(std::vector<PgnChunk> &chunks)
{
    // The chunker's callback writes through cut_, so it must point at this step's vector before
    // the chunker is touched.
    cut_ = &chunks;
    while (chunks.empty()) {
        if (!in_stream_) {
            if (!source_.next_stream()) {
                // Pairs with the acquire in done(): a thread that sees true also sees what this
                // one wrote before it.
                done_.store(true, std::memory_order_release);
                return false;
            }
            // The count of names so far is the stream's place in the file, so names_ must start
            // empty and the number be taken before the push.
            chunker_.begin_stream(stream_number(file_, names_.size()));
            names_.push_back(source_.stream_name());
            in_stream_ = true;
        }
        if (!cut_block(source_, chunker_)) {
            chunker_.end_stream();
            in_stream_ = false;
        }
    }
    return true;
}

} // namespace zbook
