#pragma once
// The book file, which only ever holds a whole book.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace zbook {

// A file written under a temporary name beside its target, TARGET.part-N, and renamed over the target only once
// complete, so that the target never holds a partial file. Without commit the temporary file is removed. While
// open it is held (a lock the system lets go of when the process ends), so that a build cleaning up after killed
// ones never takes it for theirs.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Makes the temporary file under a name that no file had; never through a link.
    bool open(std::string &error);
    const std::filesystem::path &temporary() const { return temporary_; }
    bool write(const std::string &bytes, std::string &error);
    bool commit(std::string &error);
    // From any thread, for a process about to end: removes the temporary file and blocks every later use.
    void abandon();

    // Whether a file name is that of a temporary file of this target.
    static bool is_temporary_name(const std::filesystem::path &target, const std::string &name);
    // Removes a temporary file that a killed process left, and nothing that a live one holds or that is not a
    // regular file.
    static void remove_if_left(const std::filesystem::path &temporary);

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE *file_ = nullptr;
    int held_ = -1;  // the descriptor that holds the lock past the file's closing, until the rename
    std::mutex mutex_;  // the temporary file's removal and rename, which abandon may race
};

} // namespace zbook
