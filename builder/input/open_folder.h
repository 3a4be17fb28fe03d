#pragma once
// A folder held open for the files a build makes in it.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zbook {

// Files are made, read, renamed and removed through the folder as it was opened, not through its path, which a
// folder moved or renamed during the build leads elsewhere or nowhere. On Windows, where a folder that holds open
// files cannot be moved, it is its path. Calls that fail leave errno set.
class OpenFolder {
public:
    OpenFolder() = default;
    ~OpenFolder();
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;

    // The folder at path (the working folder for an empty one), a link to one followed.
    bool open(const std::filesystem::path &path);
    // A folder made in parent, where nothing lay before (so never through a link), then opened.
    bool make(const OpenFolder &parent, const std::filesystem::path &name);
    bool is_open() const;
    void close();

    // For messages, and on Windows to reach the file: its path as the folder's was given when it was opened.
    std::filesystem::path path_of(const std::filesystem::path &name) const;

#ifndef _WIN32
    // A descriptor of a new file, only where no file had the name (not through a link either).
    int create(const std::filesystem::path &name, int mode) const;
    // Whether the name in this folder is the file open as fd.
    bool names(const std::filesystem::path &name, int fd) const;
#endif
    // A new file for writing, only where no file had the name; or an existing one for reading.
    std::FILE *create_stream(const std::filesystem::path &name) const;
    std::FILE *read_stream(const std::filesystem::path &name) const;
    bool remove(const std::filesystem::path &name) const;
    bool remove_folder(const std::filesystem::path &name) const;
    // To a path of its own (relative to the working folder, not to this one).
    bool rename(const std::filesystem::path &name, const std::filesystem::path &target) const;
    // Makes the folder's entries durable, where the system can.
    bool sync() const;

private:
    std::filesystem::path path_;
#ifdef _WIN32
    bool open_ = false;
#else
    int fd_ = -1;
#endif
};

// How many more files the process may open now, counted up to enough.
std::size_t free_file_slots(std::size_t enough);

// The reason the last failed call of the system or the C library gives (errno), as a sentence's end.
std::string system_reason();

} // namespace zbook
