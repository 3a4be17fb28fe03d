#pragma once
// Where the pairs go when they outgrow the memory budget.
#include "input/open_folder.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zbook {

class RunFile;
class RunWriter;

// The folder of run files that a build spills to when its pairs outgrow the memory budget; it belongs to that
// build alone. It is made on first use, only where nothing lay before (so never through a link), and removed
// at the end, through the folder it lies in as opened. Only our own run files are ever deleted from it.
class SpillFolder {
public:
    SpillFolder(const OpenFolder &parent, std::filesystem::path name);
    ~SpillFolder();
    SpillFolder(const SpillFolder &) = delete;
    SpillFolder &operator=(const SpillFolder &) = delete;

    // For messages.
    std::filesystem::path path() const { return parent_.path_of(name_); }
    // A fresh run file, made and opened here; the folder is made on first use. Safe from any thread, and none is
    // made once remove_all() has run, however the threads fall.
    std::unique_ptr<RunWriter> new_run();
    // The runs' names, oldest first.
    std::vector<std::filesystem::path> runs() const;
    std::unique_ptr<RunFile> read_run(const std::filesystem::path &run) const;
    std::size_t run_count() const;
    // Told now and then while runs are merged down: how many there were and will be, and the share done.
    using MergeProgress = std::function<void(std::size_t runs, std::size_t runs_left, double share)>;
    // Merges the oldest runs into one until at most max_runs are left, so that they can all be read at once;
    // max_runs + 1 files are open at once.
    void merge_down(std::size_t max_runs, std::size_t buffer_pairs, const MergeProgress &progress = {});
    // Deletes the run files and the folder; no run is made after. Safe from any thread.
    void remove_all();

    // What a killed build left: its run files, then the folder if nothing else is in it. A link is left alone.
    static void remove_left(const std::filesystem::path &folder);

private:
    const OpenFolder &parent_;
    const std::filesystem::path name_;
    OpenFolder folder_;
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> runs_;
    std::size_t made_ = 0;
    bool removed_ = false;
};

} // namespace zbook
