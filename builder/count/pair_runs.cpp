/*
 * Moves packed pairs between memory and temporary run files, and hands them out through cursors
 * that share one refill protocol. A run file holds its records first and a table of record counts,
 * one per part, at its end; RunWriter puts the table there on close, and RunFile reads it back to
 * find where parts start. SpanCursor walks spans in memory and RunCursor a record range of a
 * RunFile; both signal exhaustion by leaving pos_ equal to end_. Records and counts are stored as
 * they lie in memory, so writer and reader must agree on PackedPair's layout and on kRunParts.
 */
#include "count/pair_runs.h"

#include "input/read_only_file.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zbook {
namespace {

void prefetch_span(const PairSpan &span)
{
#if defined(__GNUC__) || defined(__clang__)
    const char *bytes = reinterpret_cast<const char *>(span.begin);
    const std::size_t size = std::size_t(span.end - span.begin) * sizeof(PackedPair);
    // One hint for each 64 bytes: a span of 200 bytes gets four, at offsets 0, 64, 128 and 192.
    for (std::size_t offset = 0; offset < size; offset += 64)
        __builtin_prefetch(bytes + offset);
#else
    (void)span;
#endif
}

bool read_at(std::FILE *file, void *into, std::size_t size, std::uint64_t offset)
{
#ifdef _WIN32
    return read_at_offset(_fileno(file), into, size, offset);
#else
    return read_at_offset(fileno(file), into, size, offset);
#endif
}

bool file_size(std::FILE *file, std::uint64_t &size)
{
#ifdef _WIN32
    struct _stat64 status;
    if (::_fstat64(_fileno(file), &status) != 0)
        return false;
#else
    struct stat status;
    if (::fstat(fileno(file), &status) != 0)
        return false;
#endif
    size = std::uint64_t(status.st_size);
    return true;
}

std::runtime_error cut_short(const fs::path &path)
{
    return std::runtime_error("the temporary file " + path.u8string() + " is cut short");
}

} // namespace

SpanCursor::SpanCursor(std::vector<PairSpan> spans, MoreSpans more) : spans_(std::move(spans)), more_(std::move(more))
{
    refill();
}

void SpanCursor::refill()
{
    // Loops because a batch from more_ may be empty or hold only empty spans, and neither means
    // the end; only a missing more_ or its false return does.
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

RunFile::RunFile(const OpenFolder &folder, const fs::path &name)
    : file_(folder.read_stream(name)), part_starts_(kRunParts + 1), path_(folder.path_of(name))
{
    if (!file_)
        throw std::runtime_error("cannot read the temporary file " + path_.u8string() + ": " + system_reason());
    const std::size_t counts_bytes = kRunParts * sizeof(std::uint64_t);
    std::uint64_t size = 0;
    if (!file_size(file_, size))
        throw std::runtime_error("reading failed in the temporary file " + path_.u8string() + ": " + system_reason());
    std::vector<std::uint64_t> counts(kRunParts);
    // The size test comes first, since the subtraction after it would wrap around for a file
    // smaller than its table.
    if (size < counts_bytes || (size - counts_bytes) % sizeof(PackedPair) != 0 ||
        !read_at(file_, counts.data(), counts_bytes, size - counts_bytes))
        throw cut_short(path_);
    // Running sums: counts of 3, 0 and 2 give starts 0, 3, 3 and 5, so a part ends where the next
    // starts and an empty one has equal bounds.
    for (std::size_t part = 0; part < kRunParts; ++part)
        part_starts_[part + 1] = part_starts_[part] + counts[part];
    if (records() * sizeof(PackedPair) != size - counts_bytes)
        throw cut_short(path_);
}

RunFile::~RunFile()
{
    if (file_)
        std::fclose(file_);
}

void RunFile::read(std::uint64_t first, std::size_t count, PackedPair *into) const
{
    // Offsets here count records from the start of the file, which works because the table comes
    // last.
    if (!read_at(file_, into, count * sizeof(PackedPair), first * sizeof(PackedPair)))
        throw errno == 0 ? cut_short(path_)
                         : std::runtime_error("reading failed in the temporary file " + path_.u8string() + ": "
                                              + system_reason());
}

void RunCursor::start(const RunFile &run, std::uint64_t first, std::uint64_t last)
{
    // Only the address is kept, so the run must outlive the reading.
    run_ = &run;
    next_ = first;
    last_ = last;
    refill();
}

void RunCursor::refill()
{
    // With room for 4 pairs, the range 10 to 17 is read as 4, then 3, then 0, which ends it.
    const auto count = std::size_t(std::min<std::uint64_t>(last_ - next_, buffer_pairs_));
    if (buffer_.size() < count)
        buffer_.resize(count);
    if (count > 0)
        run_->read(next_, count, buffer_.data());
    next_ += count;
    pos_ = buffer_.data();
    end_ = pos_ + count;
}

RunWriter::RunWriter(const OpenFolder &folder, const fs::path &name)
    : file_(folder.create_stream(name)), part_records_(kRunParts), path_(folder.path_of(name))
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
    // The last partial buffer must go out before the table, which the reader looks for at the very
    // end.
    flush();
    if (std::fwrite(part_records_.data(), sizeof(std::uint64_t), part_records_.size(), file_) != part_records_.size())
        throw std::runtime_error("cannot write the temporary file " + path_.u8string() + ": " + system_reason());
    const bool failed = std::fclose(file_) != 0;
    // Cleared before the failure is thrown, because fclose gives up the stream even when it fails
    // and the destructor must not close it again.
    file_ = nullptr;
    if (failed)
        throw std::runtime_error("cannot write the temporary file " + path_.u8string() + ": " + system_reason());
}

} // namespace zbook
