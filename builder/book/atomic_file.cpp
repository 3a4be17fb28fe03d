#include "book/atomic_file.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zbook {
namespace {

const std::string kPart = ".part-";

#ifdef _WIN32
// Open without sharing the right to delete, the file cannot be removed by anyone else until the process ends;
// that is how it is held here.
std::FILE *create_held(const fs::path &path, int &)
{
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(intptr_t(handle), 0);
    std::FILE *file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!file) {
        if (fd < 0)
            CloseHandle(handle);
        else
            _close(fd);
        errno = EACCES;
    }
    return file;
}
#else
bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Made only where the name was free (O_EXCL refuses a link too), then locked. A cleaning build may have taken
// the file for a left one between those two steps and removed it: then the name is no longer ours and the caller
// tries another. The lock lives on in a second descriptor, so the file can be closed, then renamed, still held.
std::FILE *create_held(const fs::path &path, int &held)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    flock(fd, LOCK_EX);  // where the file system has no such locks, no build removes the file: safe either way
    struct stat own, named;
    if (fstat(fd, &own) != 0 || lstat(path.c_str(), &named) != 0 || !same_file(own, named)) {
        ::close(fd);
        errno = EEXIST;
        return nullptr;
    }
    held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE *file = held < 0 ? nullptr : fdopen(fd, "wb");
    if (!file) {
        const int cause = errno;
        ::unlink(path.c_str());
        ::close(fd);
        if (held >= 0)
            ::close(held);
        held = -1;
        errno = cause;
    }
    return file;
}
#endif

#ifdef _WIN32
// Another program has the file open without letting it be deleted, as most programs open files: it cannot be
// replaced until that program lets go.
bool in_use(const fs::path &path)
{
    const HANDLE handle = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}
#endif

} // namespace

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target))
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open(std::string &error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::random_device device;
    std::mt19937_64 random(device() ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temporary_ = target_;
        temporary_ += fs::u8path(kPart + std::to_string(random() % 1000000000));
        file_ = create_held(temporary_, held_);
        if (!file_ && errno != EEXIST)
            break;
    }
    if (!file_) {
        error = "cannot create a file in the output's folder: " + temporary_.u8string() + ": "
                + std::generic_category().message(errno);
        temporary_.clear();
        return false;
    }
    return true;
}

bool AtomicFile::write(const std::string &bytes, std::string &error)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size())
        return true;
    error = "cannot write the book (disk full?): " + temporary_.u8string();
    return false;
}

bool AtomicFile::commit(std::string &error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        error = "cannot write the book (disk full?): " + temporary_.u8string();
        return false;
    }
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) {
        std::string why = ec.message();
#ifdef _WIN32
        if (in_use(target_))
            why = "another program is using it; close it there and build again";
#endif
        error = "cannot replace " + target_.u8string() + ": " + why;
        return false;
    }
    temporary_.clear();
    return true;
}

void AtomicFile::abandon()
{
    mutex_.lock();  // never let go: the process ends next, and nothing may rename the file before
    if (temporary_.empty())
        return;
#ifdef _WIN32
    FILE_DISPOSITION_INFO remove{TRUE};
    if (file_)  // removed once closed, which the end of the process does
        SetFileInformationByHandle(HANDLE(_get_osfhandle(_fileno(file_))), FileDispositionInfo, &remove, sizeof remove);
    else
#endif
    {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
}

bool AtomicFile::is_temporary_name(const fs::path &target, const std::string &name)
{
    const std::string prefix = target.filename().u8string() + kPart;
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0
           && name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

void AtomicFile::remove_if_left(const fs::path &temporary)
{
#ifdef _WIN32
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(temporary, ec)))
        fs::remove(temporary, ec);  // fails while the file is held open
#else
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat own, named;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &own) == 0 && S_ISREG(own.st_mode)
        && lstat(temporary.c_str(), &named) == 0 && same_file(own, named))
        ::unlink(temporary.c_str());
    ::close(fd);
#endif
}

void AtomicFile::discard()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
    temporary_.clear();
#ifndef _WIN32
    if (held_ >= 0)
        ::close(held_);
    held_ = -1;
#endif
}

} // namespace zbook
