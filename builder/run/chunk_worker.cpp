#include "run/chunk_worker.h"

#include <utility>

namespace zbook {

ChunkWorker::ChunkWorker(const ReadingRules &rules, ChunkChain &chain, WorkerResult &result)
    : rules_(rules), chain_(chain), result_(result), own_(rules.make_reader())
{
}

void ChunkWorker::process(const PgnChunk &chunk)
{
    bool handed_over = false;
    try {
        std::optional<PgnHandover> before;
        if (chunk.stream_start)
            before.emplace();
        else if (!(before = chain_.take_if_made({chunk.stream, chunk.index - 1}))
                 && chunk.begins_after == PgnChunk::End::Cut)
            before = chain_.take({chunk.stream, chunk.index - 1});  // a cut anywhere: no fresh reader could begin there
        place_ = GamePlace{chunk.stream, chunk.index << 32, 0};
        chunk_games_ = 0;
        if (before && !rules_.hold_games) {
            place_.line_base = before->line_base;
            PgnHandover after = read_and_record(chunk, std::move(*before));
            handed_over = true;
            hand_over(chunk, std::move(after));
        } else {
            // The games wait until the chunk is handed over, so that the thread of the next chunk waits only for
            // this one's reading.
            const bool guessed = !before;
            PgnHandover after = read_and_hold(chunk, guessed ? PgnHandover() : std::move(*before));
            if (guessed) {
                PgnHandover real = chain_.take({chunk.stream, chunk.index - 1});
                if (real.reader) {
                    after = read_and_hold(chunk, std::move(real));  // the guess failed
                } else {
                    after.line_base += real.line_base;
                    place_.line_base = real.line_base;
                }
            }
            handed_over = true;
            hand_over(chunk, std::move(after));
            record_held();
        }
    } catch (...) {
        // The thread of the next chunk must not wait for ever; the build fails all the same.
        if (!handed_over)
            hand_over(chunk, PgnHandover());
        throw;
    }
    if (rules_.games_read)
        *rules_.games_read += chunk_games_;
}

PgnHandover ChunkWorker::read_and_record(const PgnChunk &chunk, PgnHandover before)
{
    PgnHandover after = read_chunk(chunk, std::move(before), own_, [this](const PgnGame &game) {
        result_.take(game, *rules_.filters, rules_.record, place_);
        ++place_.ordinal;
        ++chunk_games_;
    });
    own_reader();
    return after;
}

PgnHandover ChunkWorker::read_and_hold(const PgnChunk &chunk, PgnHandover before)
{
    held_count_ = 0;
    held_read_ = 0;
    held_left_out_ = {};
    place_.line_base = before.line_base;
    PgnHandover after = read_chunk(chunk, std::move(before), own_, [this](PgnGame &game) {
        ++held_read_;
        if (game.left_out) {
            ++held_left_out_[game.left_out - 1u];
            return;
        }
        if (held_count_ == held_.size())
            held_.emplace_back();
        std::swap(held_[held_count_++], game);
    });
    own_reader();
    return after;
}

// The games held, as the reader of the whole stream would have given them.
void ChunkWorker::record_held()
{
    for (std::size_t i = 0; i < held_count_; ++i) {
        result_.take(held_[i], *rules_.filters, rules_.record, place_);
        ++place_.ordinal;
    }
    result_.games_read += held_read_ - held_count_;
    for (std::size_t filter = 0; filter < kFilterCount; ++filter)
        result_.left_out[filter] += held_left_out_[filter];
    chunk_games_ = held_read_;
}

// The stream's last chunk hands nothing over: the next chunk begins a stream of its own.
void ChunkWorker::hand_over(const PgnChunk &chunk, PgnHandover after)
{
    if (chunk.end != PgnChunk::End::Stream)
        chain_.hand_over({chunk.stream, chunk.index}, std::move(after));
}

// The reader went with a hand-over: a new one for the next chunk.
void ChunkWorker::own_reader()
{
    if (!own_)
        own_ = rules_.make_reader();
}

} // namespace zbook
