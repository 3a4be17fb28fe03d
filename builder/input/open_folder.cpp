#include "input/open_folder.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zbook {

OpenFolder::~OpenFolder()
{
    close();
}

// Joined as written, not with the system's own separator, so that a message shows the path as it was given.
fs::path OpenFolder::path_of(const fs::path &name) const
{
    if (path_.empty())
        return name;
    fs::path path = path_;
    if (path_.has_filename())
        path += "/";
    return path += name;
}

std::string system_reason()
{
#ifdef _WIN32
    if (errno == 0)  // a call of the Windows API, which sets no errno
        return std::system_category().message(int(GetLastError()));
#endif
    return std::generic_category().message(errno);
}

#ifdef _WIN32
bool OpenFolder::open(const fs::path &path)
{
    std::error_code ec;
    if (!fs::is_directory(path.empty() ? fs::path(".") : path, ec)) {
        errno = ENOTDIR;
        return false;
    }
    path_ = path;
    open_ = true;
    return true;
}

bool OpenFolder::make(const OpenFolder &parent, const fs::path &name)
{
    std::error_code ec;
    if (!fs::create_directory(parent.path_of(name), ec)) {
        errno = ec ? ec.default_error_condition().value() : EEXIST;
        return false;
    }
    path_ = parent.path_of(name);
    open_ = true;
    return true;
}

bool OpenFolder::is_open() const
{
    return open_;
}

void OpenFolder::close()
{
    path_.clear();
    open_ = false;
}

std::FILE *OpenFolder::create_stream(const fs::path &name) const
{
    const int fd = _wopen(path_of(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE *file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (fd >= 0 && !file)
        _close(fd);
    return file;
}

std::FILE *OpenFolder::read_stream(const fs::path &name) const
{
    return _wfopen(path_of(name).c_str(), L"rb");
}

bool OpenFolder::remove(const fs::path &name) const
{
    return _wremove(path_of(name).c_str()) == 0;
}

bool OpenFolder::remove_folder(const fs::path &name) const
{
    return _wrmdir(path_of(name).c_str()) == 0;
}

// Through to the disk before it returns: Windows has no flush of a folder for a program to call after.
bool OpenFolder::rename(const fs::path &name, const fs::path &target) const
{
    errno = 0;
    return MoveFileExW(path_of(name).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool OpenFolder::sync() const
{
    return true;  // the rename wrote through
}
#else
bool OpenFolder::open(const fs::path &path)
{
    close();
    const char *const opened = path.empty() ? "." : path.c_str();
    fd_ = ::open(opened, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd_ < 0 && errno == EACCES)  // a folder that may be written but not listed
        fd_ = ::open(opened, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (fd_ >= 0)
        path_ = path;
    return fd_ >= 0;
}

bool OpenFolder::make(const OpenFolder &parent, const fs::path &name)
{
    close();
    if (::mkdirat(parent.fd_, name.c_str(), 0777) != 0)
        return false;
    fd_ = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        const int cause = errno;
        ::unlinkat(parent.fd_, name.c_str(), AT_REMOVEDIR);
        errno = cause;
        return false;
    }
    path_ = parent.path_of(name);
    return true;
}

bool OpenFolder::is_open() const
{
    return fd_ >= 0;
}

void OpenFolder::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
}

int OpenFolder::create(const fs::path &name, int mode) const
{
    return ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

std::FILE *OpenFolder::create_stream(const fs::path &name) const
{
    const int fd = create(name, 0666);
    std::FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (fd >= 0 && !file)
        ::close(fd);
    return file;
}

std::FILE *OpenFolder::read_stream(const fs::path &name) const
{
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::FILE *file = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (fd >= 0 && !file)
        ::close(fd);
    return file;
}

bool OpenFolder::remove(const fs::path &name) const
{
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool OpenFolder::remove_folder(const fs::path &name) const
{
    return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

bool OpenFolder::rename(const fs::path &name, const fs::path &target) const
{
    return ::renameat(fd_, name.c_str(), AT_FDCWD, target.c_str()) == 0;
}

bool OpenFolder::sync() const
{
    return ::fsync(fd_) == 0;
}

bool OpenFolder::names(const fs::path &name, int fd) const
{
    struct stat own, named;
    return ::fstat(fd, &own) == 0 && ::fstatat(fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
           && own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}
#endif

std::size_t free_file_slots(std::size_t enough)
{
#ifdef _WIN32
    // The C library's limit on open streams; the build holds a few besides the runs (the standard ones, the book).
    return std::min<std::size_t>(enough, std::size_t(std::max(_getmaxstdio() - 16, 0)));
#else
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return enough;
    // A file opened takes the lowest free number, so the numbers free below the limit are the files that may
    // still be opened.
    const int numbers = int(std::min<rlim_t>(limit.rlim_cur, 1 << 16));
    std::size_t free = 0;
    for (int fd = 0; fd < numbers && free < enough; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            ++free;
    return free;
#endif
}

} // namespace zbook
