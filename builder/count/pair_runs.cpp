#include "count/pair_runs.h"

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zbook {
namespace {

void prefetch_span(const PairSpan &span)
{
#if defined(__GNUC__) || defined(__clang__)
    const char *bytes = reinterpret_cast<const char *>(span.begin);
    const std::size_t size = std::size_t(span.end - span.begin) * sizeof(PackedPair);
    for (std::size_t offset = 0; offset < size; offset += 64)
        __builtin_prefetch(bytes + offset);
#else
    (void)span;
#endif
}

} // namespace

SpanCursor::SpanCursor(std::vector<PairSpan> spans, MoreSpans more) : spans_(std::move(spans)), more_(std::move(more))
{
    refill();
}

void SpanCursor::refill()
{
    for (;;) {
        while (next_span_ < spans_.size()) {
            const PairSpan span = spans_[next_span_++];
            if (span.begin != span.end) {
                pos_ = span.begin;
                end_ = span.end;
                // Spans lie apart in memory, where no processor foresees the next: it is fetched while this one is
                // read.
                if (next_span_ < spans_.size())
                    prefetch_span(spans_[next_span_]);
                return;
            }
        }
        spans_.clear();
        next_span_ = 0;
        if (!more_ || !more_(spans_)) {
            pos_ = end_;
            return;
        }
    }
}

RunReader::RunReader(const OpenFolder &folder, const fs::path &name, std::size_t buffer_pairs)
    : file_(folder.read_stream(name)), buffer_(std::max<std::size_t>(buffer_pairs, 1)), path_(folder.path_of(name))
{
    if (!file_)
        throw std::runtime_error("cannot read the temporary file " + path_.u8string() + ": " + system_reason());
    refill();
}

RunReader::~RunReader()
{
    std::fclose(file_);
}

void RunReader::refill()
{
    const std::size_t got = std::fread(buffer_.data(), sizeof(PackedPair), buffer_.size(), file_);
    if (got == 0 && std::ferror(file_))
        throw std::runtime_error("reading failed in the temporary file " + path_.u8string() + ": " + system_reason());
    pos_ = buffer_.data();
    end_ = pos_ + got;
}

RunWriter::RunWriter(const OpenFolder &folder, const fs::path &name)
    : file_(folder.create_stream(name)), path_(folder.path_of(name))
{
    if (!file_)
        throw std::runtime_error("cannot create the temporary file " + path_.u8string() + ": " + system_reason());
    buffer_.reserve(kBufferPairs);
}

RunWriter::~RunWriter()
{
    if (file_)
        std::fclose(file_);
}

void RunWriter::flush()
{
    if (std::fwrite(buffer_.data(), sizeof(PackedPair), buffer_.size(), file_) != buffer_.size())
        throw std::runtime_error("cannot write the temporary file " + path_.u8string() + ": " + system_reason());
    buffer_.clear();
}

void RunWriter::close()
{
    flush();
    const bool failed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed)
        throw std::runtime_error("cannot write the temporary file " + path_.u8string() + ": " + system_reason());
}

} // namespace zbook
