/*
 * Pairs spilled to disk become numbered run files, listed oldest first, which merge_down() reduces
 * in number by merging the oldest into a new run added at the back. One mutex guards the list, the
 * counter and the removed flag, so threads may spill side by side. remove_all(), also called by
 * the destructor, ends this for good, while remove_left() works by path alone on a folder from an
 * earlier build.
 */
#include "count/spill_folder.h"

#include "count/pair_runs.h"
#include "input/inputs.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zbook {
namespace {

bool is_run_file(const fs::path &path)
{
    const std::string name = path.filename().u8string();
    // The length test comes first and demands at least one digit: "run-7.bin" passes, "run-.bin"
    // does not.
    return name.size() > 8 && name.compare(0, 4, "run-") == 0 && name.compare(name.size() - 4, 4, ".bin") == 0 &&
           std::all_of(name.begin() + 4, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

std::string run_name(std::size_t number)
{
    return "run-" + std::to_string(number) + ".bin";
}

} // namespace

// The parent is kept by reference and used again in remove_all(), so it must outlive this object.
SpillFolder::SpillFolder(const OpenFolder &parent, fs::path name) : parent_(parent), name_(std::move(name)) {}

SpillFolder::~SpillFolder()
{
    remove_all();
}

std::unique_ptr<RunWriter> SpillFolder::new_run()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (removed_)
        throw std::runtime_error("the build was stopped");
    if (!folder_.is_open() && !folder_.make(parent_, name_))  // fails where something lay already
        throw std::runtime_error("cannot make the temporary folder " + path().u8string() + ": " + system_reason());
    // The file is made under the lock: made after it, it could appear once remove_all() had emptied the folder,
    // as a stop signal does while other threads spill, and stay there.
    const fs::path run = fs::u8path(run_name(++made_));
    auto writer = std::make_unique<RunWriter>(folder_, run);
    // Listed only once the writer exists, so a run that could not be opened is never handed out
    // for reading.
    runs_.push_back(run);
    return writer;
}

std::vector<fs::path> SpillFolder::runs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
}

// Takes no lock: folder_ must be open already, as it is for a name from runs() until remove_all().
std::unique_ptr<RunFile> SpillFolder::read_run(const fs::path &run) const
{
    return std::make_unique<RunFile>(folder_, run);
}

std::size_t SpillFolder::run_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_.size();
}

void SpillFolder::merge_down(std::size_t max_runs, std::size_t buffer_pairs, const MergeProgress &progress)
{
    const std::size_t keep = std::max<std::size_t>(max_runs, 1), fan_in = std::max<std::size_t>(keep, 2);
    // Each merge makes fan_in runs one.
    const std::size_t runs_at_start = run_count();
    // Rounded up: 10 runs with keep 4 take (10 - 4 + 2) / 3 = 2 merges, going 10, 7, 4.
    const std::size_t merges = runs_at_start > keep ? (runs_at_start - keep + fan_in - 2) / (fan_in - 1) : 0;
    std::size_t merges_done = 0;
    for (std::vector<fs::path> runs = this->runs(); runs.size() > keep; runs = this->runs(), ++merges_done) {
        const std::vector<fs::path> oldest(runs.begin(), runs.begin() + std::ptrdiff_t(fan_in));
        {
            std::vector<std::unique_ptr<RunFile>> files;
            std::vector<RunCursor> readers;
            // sources points into readers, so the vector must not reallocate while it is filled.
            readers.reserve(oldest.size());
            std::vector<PairCursor *> sources;
            for (const fs::path &run : oldest) {
                files.push_back(read_run(run));
                readers.emplace_back(buffer_pairs);
                readers.back().start(*files.back(), 0, files.back()->records());
                sources.push_back(&readers.back());
            }
            const std::unique_ptr<RunWriter> merged = new_run();
            std::uint64_t pairs = 0;
            merge_pairs(sources, [&](const PairTotals &pair) {
                merged->add(pair);
                if (++pairs % kPairsBetweenProgress == 0 && progress)
                    progress(runs_at_start, runs_at_start - merges * (fan_in - 1),
                             (double(merges_done) + share_of_keys(pair.key)) / double(merges));
            });
            merged->close();
        }
        // Locked only now, since new_run() takes the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const fs::path &run : oldest) {
            runs_.erase(std::remove(runs_.begin(), runs_.end(), run), runs_.end());
            folder_.remove(run);
        }
    }
}

void SpillFolder::remove_all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.clear();
    // Set even when no folder was made, so that a later new_run() cannot make one.
    removed_ = true;
    if (!folder_.is_open())
        return;
    for (std::size_t run = 1; run <= made_; ++run)  // those merged into others are gone already
        folder_.remove(fs::u8path(run_name(run)));
    folder_.close();
    parent_.remove_folder(name_);
}

void SpillFolder::remove_left(const fs::path &folder)
{
    std::error_code ec;
    if (!fs::is_directory(own_status(fs::directory_entry(folder, ec), ec)))
        return;
    // increment() resets ec, so a file that cannot be deleted does not end the loop; a failed
    // listing does.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_run_file(it->path()))
            fs::remove(it->path(), ec);
    fs::remove(folder, ec);  // only goes when empty
}

} // namespace zbook
