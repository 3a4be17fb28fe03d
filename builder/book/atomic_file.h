#pragma once
// The book file, which only ever holds a whole book.
#include "input/open_folder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace zbook {

// A file written under a temporary name beside its target and renamed over the target only once complete and
// on disk, so that the target never holds a partial file. Without commit the temporary file is removed. While
// open it is held (a lock the system lets go of when the process ends), so that a build cleaning up after killed
// ones never takes it for theirs. The temporary file is made, renamed and removed through its folder as opened.
//
// Each open file has a tag of eight hexadecimal digits, and the names of its kin beside the target are
// TARGET.KIND-TAG, KIND four letters: "part" for the temporary file itself. TARGET is the target's name, cut
// where the whole would pass 255 bytes, the longest name a file system takes, so that they fit wherever the
// target's name fits.
class AtomicFile {
public:
    // what names the file in messages.
    explicit AtomicFile(std::filesystem::path target, std::string what = "the book");
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Makes the temporary file under a name that no file had; never through a link.
    bool open(std::string &error);
    // For messages: the temporary file's path as the folder had it when opened.
    std::filesystem::path temporary() const { return folder_.path_of(name_); }
    const OpenFolder &folder() const { return folder_; }
    // The name of this file's kin of the given kind.
    std::filesystem::path kin_name(const char *kind) const;
    // Takes the file it is to replace out of the page cache, its bytes on disk as they are until the rename, on a
    // thread of its own where the system starts one, so that it runs beside the build.
    void drop_replaced_from_cache();
    bool write(const std::string &bytes, std::string &error);
    // Flushes the file to disk and closes it, so that files committed together have all been written before the
    // first is renamed; commit does it if not done.
    bool finish(std::string &error);
    // Puts the file in place, with the mode and owner of the file it replaces (the owner where the system lets).
    bool commit(std::string &error);
    // From any thread, for a process about to end: removes the temporary file and blocks every later use. False
    // when the file was already put in place (its commit under way or done).
    bool abandon();

    // The tag of a name of a kin of the target of that kind; empty if it is none.
    static std::string kin_tag(const std::filesystem::path &target, const char *kind, const std::string &name);
    static std::filesystem::path kin_name(const std::filesystem::path &target, const char *kind,
                                          const std::string &tag);
    // Removes a temporary file that a killed process left, and nothing that a live one holds or that is not a
    // regular file.
    static void remove_if_left(const std::filesystem::path &temporary);

private:
    void discard();
    void join_dropping();
    void start_write_back();
    bool finish_locked(std::string &error);

    std::filesystem::path target_;
    std::string what_;
    OpenFolder folder_;
    std::string tag_;
    std::filesystem::path name_;  // of the temporary file, while there is one
    std::FILE *file_ = nullptr;
    std::uint64_t written_ = 0;  // bytes, through write
    std::uint64_t writing_back_ = 0;  // of those, sent to disk
    int held_ = -1;  // the descriptor that holds the lock past the file's closing, until the rename
    bool committed_ = false;
    std::mutex mutex_;  // the temporary file's removal and rename, which abandon may race
    std::thread dropping_;
};

} // namespace zbook
