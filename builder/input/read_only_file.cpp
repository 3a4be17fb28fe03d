#include "input/read_only_file.h"

#include "input/open_folder.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zbook {

ReadOnlyFile::Opened ReadOnlyFile::open(const std::filesystem::path &path)
{
    close();
#ifdef _WIN32
    // Windows opens no FIFO from a folder, and its devices (a console) open without waiting: only the check after.
    descriptor_ = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    // A FIFO without a writer would hold an open for reading for ever, unless it does not wait.
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
    if (descriptor_ < 0)
        return errno == ENOENT || errno == ENOTDIR ? Opened::Vanished : Opened::Unreadable;
#ifdef _WIN32
    struct _stat64 status;
    const bool regular = ::_fstat64(descriptor_, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat status;
    const bool regular = ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
    // A regular file never waits, but the flag is let go of all the same, as reads of it expect.
    if (regular)
        ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) & ~O_NONBLOCK);
#endif
    if (!regular) {
        close();
        return Opened::NotRegular;
    }
    return Opened::Ok;
}

void ReadOnlyFile::close()
{
    if (descriptor_ < 0)
        return;
#ifdef _WIN32
    ::_close(descriptor_);
#else
    ::close(descriptor_);
#endif
    descriptor_ = -1;
}

std::ptrdiff_t ReadOnlyFile::read(char *buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
#ifdef _WIN32
        const int step = ::_read(descriptor_, buffer + got, unsigned(std::min<std::size_t>(size - got, 1u << 30)));
#else
        const ssize_t step = ::read(descriptor_, buffer + got, size - got);
        if (step < 0 && errno == EINTR)
            continue;
#endif
        if (step < 0)
            return -1;
        if (step == 0)
            break;
        got += std::size_t(step);
    }
    return std::ptrdiff_t(got);
}

bool ReadOnlyFile::rewind()
{
    return seek(0, SEEK_SET) == 0;
}

std::int64_t ReadOnlyFile::seek(std::int64_t offset, int whence)
{
#ifdef _WIN32
    return ::_lseeki64(descriptor_, offset, whence);
#else
    return ::lseek(descriptor_, off_t(offset), whence);
#endif
}

bool read_at_offset(int descriptor, void *into, std::size_t size, std::uint64_t offset)
{
    auto *bytes = static_cast<char *>(into);
    while (size > 0) {
        errno = 0;
#ifdef _WIN32
        // A handle opened for plain reads still takes the offset of each read; its reads take turns.
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(HANDLE(_get_osfhandle(descriptor)), bytes, DWORD(std::min<std::size_t>(size, 1u << 30)), &got,
                      &at)) {
            errno = GetLastError() == ERROR_HANDLE_EOF ? 0 : EIO;
            return false;
        }
#else
        const ssize_t got = ::pread(descriptor, bytes, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
#endif
        if (got == 0)
            return false;
        bytes += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

std::string open_error(ReadOnlyFile::Opened opened, const std::string &name)
{
    switch (opened) {
    case ReadOnlyFile::Opened::Vanished:
        return "the input file vanished before it was read: " + name;
    case ReadOnlyFile::Opened::NotRegular:
        return "the input file is no longer a regular file (a FIFO or a device took its place): " + name;
    case ReadOnlyFile::Opened::Ok:
    case ReadOnlyFile::Opened::Unreadable:
        break;
    }
    return "cannot read the input file: " + name + ": " + system_reason();
}

} // namespace zbook
