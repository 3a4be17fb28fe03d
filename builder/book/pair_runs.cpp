/*
 * Keeps sorted pair records in temporary run files and reads them back in order, from memory or
 * from disk. SpanCursor and RunReader both expose a window between pos_ and end_ that refill()
 * renews; an empty window after refill() means the end. RunWriter collects records in a buffer and
 * must be closed explicitly for a complete file. SpillFolder names the runs, merges the oldest
 * when there are too many, and deletes them at the end; its mutex guards the list of runs.
 */
#include "book/pair_runs.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zbook {
namespace {

std::FILE *open_file(const fs::path &path, bool write)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

// Decides what remove_all() may delete. The prefix and suffix take 8 characters, so a longer name
// has at least one character between them, and these must be digits: "run-12.bin" matches,
// "run-.bin" does not.
bool is_run_file(const fs::path &path)
{
    const std::string name = path.filename().u8string();
    return name.size() > 8 && name.compare(0, 4, "run-") == 0 && name.compare(name.size() - 4, 4, ".bin") == 0 &&
           std::all_of(name.begin() + 4, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

void prefetch_span(const PairSpan &span)
{
#if defined(__GNUC__) || defined(__clang__)
    const char *bytes = reinterpret_cast<const char *>(span.begin);
    const std::size_t size = std::size_t(span.end - span.begin) * sizeof(PackedPair);
    // One request per 64 bytes covers four 16-byte records.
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

// Moves to the next span that is not empty. When the list is used up, more_ is asked to fill it
// again; a batch of nothing but empty spans leads to another request, not to the end.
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

// The buffer holds at least one record, since a read into an empty one would return 0 and look
// like the end of the file.
RunReader::RunReader(const fs::path &path, std::size_t buffer_pairs)
    : file_(open_file(path, false)), buffer_(std::max<std::size_t>(buffer_pairs, 1)), path_(path)
{
    if (!file_)
        throw std::runtime_error("cannot read the temporary file " + path.u8string());
    refill();
}

RunReader::~RunReader()
{
    std::fclose(file_);
}

void RunReader::refill()
{
    const std::size_t got = std::fread(buffer_.data(), sizeof(PackedPair), buffer_.size(), file_);
    // A read that fails after some records still delivers those; the error flag stays set, so a
    // later read that gets nothing throws instead of passing for the end.
    if (got == 0 && std::ferror(file_))
        throw std::runtime_error("reading failed in the temporary file " + path_.u8string());
    pos_ = buffer_.data();
    end_ = pos_ + got;
}

RunWriter::RunWriter(const fs::path &path) : file_(open_file(path, true)), path_(path)
{
    if (!file_)
        throw std::runtime_error("cannot create the temporary file " + path.u8string());
    buffer_.reserve(kBufferPairs);
}

// Does not flush: records still in the buffer are lost unless close() was called. The file is
// still open here only when close() was not reached or its flush threw.
RunWriter::~RunWriter()
{
    if (file_)
        std::fclose(file_);
}

void RunWriter::flush()
{
    if (std::fwrite(buffer_.data(), sizeof(PackedPair), buffer_.size(), file_) != buffer_.size())
        throw std::runtime_error("cannot write the temporary file " + path_.u8string() + " (disk full?)");
    buffer_.clear();
}

void RunWriter::close()
{
    flush();
    // Closing can be the moment when buffered bytes fail to reach the disk, so its result counts
    // as a write error. file_ is cleared before the throw so that the destructor does not close it
    // twice.
    const bool failed = std::fclose(file_) != 0;
    file_ = nullptr;
    if (failed)
        throw std::runtime_error("cannot write the temporary file " + path_.u8string() + " (disk full?)");
}

// For "out/book.bin" the folder is "out/book.bin.runs". Run files left there earlier are removed
// first; the folder itself is made only when a run is needed.
SpillFolder::SpillFolder(const fs::path &book)
    : path_(book.parent_path() / fs::u8path(book.filename().u8string() + ".runs"))
{
    remove_all();
}

SpillFolder::~SpillFolder()
{
    remove_all();
}

fs::path SpillFolder::new_run()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    fs::create_directory(path_, ec);
    if (!fs::is_directory(path_, ec))
        throw std::runtime_error("cannot make the temporary folder " + path_.u8string());
    // Only reserves a name; the file appears when a RunWriter opens it. The counter never goes
    // back, so a name is not used again after its run was merged away.
    runs_.push_back(path_ / fs::u8path("run-" + std::to_string(++made_) + ".bin"));
    return runs_.back();
}

std::vector<fs::path> SpillFolder::runs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
}

std::size_t SpillFolder::run_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.size();
}

void SpillFolder::merge_down(std::size_t max_runs, std::size_t buffer_pairs)
{
    // Each round replaces fan_in runs with one. With max_runs 4, ten runs become 7, then 4. At
    // least two must be merged at a time, or the number would never fall.
    const std::size_t keep = std::max<std::size_t>(max_runs, 1), fan_in = std::max<std::size_t>(keep, 2);
    for (std::vector<fs::path> runs = this->runs(); runs.size() > keep; runs = this->runs()) {
        const std::vector<fs::path> oldest(runs.begin(), runs.begin() + std::ptrdiff_t(fan_in));
        {
            std::vector<std::unique_ptr<RunReader>> readers;
            std::vector<PairCursor *> sources;
            for (const fs::path &run : oldest) {
                readers.push_back(std::make_unique<RunReader>(run, buffer_pairs));
                sources.push_back(readers.back().get());
            }
            RunWriter merged(new_run());
            merge_pairs(sources, [&](const PairTotals &pair) { merged.add(pair); });
            merged.close();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (const fs::path &run : oldest) {
            runs_.erase(std::remove(runs_.begin(), runs_.end(), run), runs_.end());
            std::error_code ec;
            fs::remove(run, ec);
        }
    }
}

void SpillFolder::remove_all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.clear();
    std::error_code ec;
    // symlink_status does not follow links, so a link with this name is left alone along with
    // whatever it points to.
    if (!fs::is_directory(fs::symlink_status(path_, ec)))
        return;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
        if (is_run_file(it->path()))
            fs::remove(it->path(), ec);
    fs::remove(path_, ec);  // only goes when empty
}

} // namespace zbook
