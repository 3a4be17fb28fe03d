#pragma once
// An input file opened to be read without ever blocking in the open: a FIFO or a device put where a listed file
// was is told by what was opened, and refused before anything is read from it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zbook {

class ReadOnlyFile {
public:
    enum class Opened : std::uint8_t { Ok, Vanished, NotRegular, Unreadable };

    ReadOnlyFile() = default;
    ~ReadOnlyFile() { close(); }
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    // Opens a regular file (a link to one followed); anything else is closed again at once.
    Opened open(const std::filesystem::path &path);
    void close();
    // Up to size bytes, fewer only at the end; 0 at the end, -1 on an error.
    std::ptrdiff_t read(char *buffer, std::size_t size);
    // Back to the first byte.
    bool rewind();
    // As lseek: to offset from the start (SEEK_SET) or the end (SEEK_END); the new position, or -1.
    std::int64_t seek(std::int64_t offset, int whence);
    // For libarchive, which reads through it but leaves it open.
    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

// Reads size bytes at the offset without moving the descriptor's position, so that threads may read one file
// through one descriptor; false on a failure (errno set) or at the file's end (errno 0).
bool read_at_offset(int descriptor, void *into, std::size_t size, std::uint64_t offset);

// The message for a file, by its name, that did not open or read; called at once, while errno tells why.
std::string open_error(ReadOnlyFile::Opened opened, const std::string &name);

} // namespace zbook
