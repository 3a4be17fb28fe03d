#include "book/atomic_file.h"

#include "input/thread_start.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

constexpr std::size_t kLongestName = 255;
constexpr std::size_t kTagDigits = 8;
constexpr std::size_t kKinSuffix = 1 + 4 + 1 + kTagDigits;  // ".part-" and the tag
// The bytes written between two starts of their write-back.
constexpr std::uint64_t kWriteBackStep = 1 << 20;

// The target's name, cut (where a UTF-8 character begins) so that a kin's suffix fits after it.
std::string kin_stem(const fs::path &target)
{
    std::string name = target.filename().u8string();
    std::size_t size = std::min(name.size(), kLongestName - kKinSuffix);
    while (size > 0 && size < name.size() && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80)
        --size;
    name.resize(size);
    return name;
}

#ifdef _WIN32
// Open without sharing the right to delete, the file cannot be removed by anyone else until the process ends;
// that is how it is held here.
std::FILE *create_held(const OpenFolder &folder, const fs::path &name, int &)
{
    const HANDLE handle = CreateFileW(folder.path_of(name).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, 0, nullptr);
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

bool sync_file(std::FILE *file)
{
    return FlushFileBuffers(HANDLE(_get_osfhandle(_fileno(file))));
}
#else
bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Made only where the name was free (O_EXCL refuses a link too), then locked. A cleaning build may have taken
// the file for a left one between those two steps and removed it: then the name is no longer ours and the caller
// tries another. The lock lives on in a second descriptor, so the file can be closed, then renamed, still held.
std::FILE *create_held(const OpenFolder &folder, const fs::path &name, int &held)
{
    const int fd = folder.create(name, 0666);
    if (fd < 0)
        return nullptr;
    flock(fd, LOCK_EX);  // where the file system has no such locks, no build removes the file: safe either way
    if (!folder.names(name, fd)) {
        ::close(fd);
        errno = EEXIST;
        return nullptr;
    }
    held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE *file = held < 0 ? nullptr : fdopen(fd, "wb");
    if (!file) {
        const int cause = errno;
        folder.remove(name);
        ::close(fd);
        if (held >= 0)
            ::close(held);
        held = -1;
        errno = cause;
    }
    return file;
}

bool sync_file(std::FILE *file)
{
    return ::fsync(fileno(file)) == 0;
}

// The book to be replaced leaves the page cache, as its removal would take it out only at the rename: on a system
// whose cache fills the memory, the new book's pages then come from those freed rather than from memory the system
// must find (a book of 680 MB written over its like spent twice the time in write()). It takes about 60 ms for
// such a book, hence a thread.
void drop_cached(const fs::path &replaced)
{
#ifdef POSIX_FADV_DONTNEED
    const int fd = ::open(replaced.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
#endif
}

// The owner first: a change of owner may clear the mode's set-id bits.
void take_mode_and_owner(const fs::path &replaced, std::FILE *file)
{
    struct stat old;
    if (::stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return;
    if (fchown(fileno(file), old.st_uid, old.st_gid) != 0) {
        // Only the system's administrator may give a file away: the book stays the builder's user's.
    }
    fchmod(fileno(file), old.st_mode & 07777);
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

AtomicFile::AtomicFile(fs::path target, std::string what) : target_(std::move(target)), what_(std::move(what))
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open(std::string &error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!folder_.open(target_.parent_path())) {
        error = "cannot create a file in the output's folder: "
                + (target_.has_parent_path() ? target_.parent_path().u8string() : ".") + ": " + system_reason();
        return false;
    }
    std::random_device device;
    std::mt19937_64 random(device() ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        char tag[kTagDigits + 1];
        std::snprintf(tag, sizeof tag, "%08x", unsigned(random() & 0xFFFFFFFFu));
        tag_ = tag;
        name_ = kin_name("part");
        file_ = create_held(folder_, name_, held_);
        if (!file_ && errno != EEXIST)
            break;
    }
    if (!file_) {
        error = "cannot create a file in the output's folder: " + temporary().u8string() + ": " + system_reason();
        name_.clear();
        return false;
    }
    return true;
}

fs::path AtomicFile::kin_name(const char *kind) const
{
    return kin_name(target_, kind, tag_);
}

bool AtomicFile::write(const std::string &bytes, std::string &error)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) {
        written_ += bytes.size();
        if (written_ - writing_back_ >= kWriteBackStep)
            start_write_back();
        return true;
    }
    error = "cannot write " + what_ + ": " + temporary().u8string() + ": " + system_reason();
    return false;
}

// The bytes written so far go to disk while the rest is made, so that the flush before the rename has little
// left to wait for (4 ms of a 9 MB book built in 155 ms, measured here). A failure here is told by that flush.
void AtomicFile::start_write_back()
{
#ifdef SYNC_FILE_RANGE_WRITE
    if (std::fflush(file_) == 0)
        sync_file_range(fileno(file_), off64_t(writing_back_), off64_t(written_ - writing_back_),
                        SYNC_FILE_RANGE_WRITE);
#endif
    writing_back_ = written_;
}

bool AtomicFile::finish(std::string &error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finish_locked(error);
}

bool AtomicFile::finish_locked(std::string &error)
{
    if (!file_)
        return true;
#ifndef _WIN32
    take_mode_and_owner(target_, file_);
#endif
    // On disk before the rename: else a power cut could leave an empty book where the earlier one was.
    bool written = std::fflush(file_) == 0 && sync_file(file_);
    const std::string why = written ? std::string() : system_reason();
    written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    if (!written)
        error = "cannot write " + what_ + ": " + temporary().u8string() + ": " + (why.empty() ? system_reason() : why);
    return written;
}

void AtomicFile::drop_replaced_from_cache()
{
#ifndef _WIN32
    try {
        dropping_ = start_thread([target = target_] { drop_cached(target); });
    } catch (const std::system_error &e) {
        if (!no_thread_to_start(e))
            throw;
        drop_cached(target_);
    }
#endif
}

void AtomicFile::join_dropping()
{
    if (dropping_.joinable())
        dropping_.join();
}

bool AtomicFile::commit(std::string &error)
{
    join_dropping();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finish_locked(error))
        return false;
    if (!folder_.rename(name_, target_)) {
        std::string why = system_reason();
#ifdef _WIN32
        if (in_use(target_))
            why = "another program is using it; close it there and build again";
#endif
        error = "cannot replace " + target_.u8string() + ": " + why;
        return false;
    }
    committed_ = true;
    name_.clear();
    folder_.sync();  // the rename on disk too; the book is in place either way
    return true;
}

bool AtomicFile::abandon()
{
    mutex_.lock();  // never let go: the process ends next, and nothing may rename the file before
    if (committed_)
        return false;
    if (name_.empty())
        return true;
#ifdef _WIN32
    FILE_DISPOSITION_INFO remove{TRUE};
    if (file_)  // removed once closed, which the end of the process does
        SetFileInformationByHandle(HANDLE(_get_osfhandle(_fileno(file_))), FileDispositionInfo, &remove, sizeof remove);
    else
#endif
        folder_.remove(name_);
    return true;
}

std::string AtomicFile::kin_tag(const fs::path &target, const char *kind, const std::string &name)
{
    const std::string prefix = kin_stem(target) + "." + kind + "-";
    if (name.size() != prefix.size() + kTagDigits || name.compare(0, prefix.size(), prefix) != 0
        || name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos)
        return std::string();
    return name.substr(prefix.size());
}

fs::path AtomicFile::kin_name(const fs::path &target, const char *kind, const std::string &tag)
{
    return fs::u8path(kin_stem(target) + "." + kind + "-" + tag);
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
    join_dropping();
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (!name_.empty())
        folder_.remove(name_);
    name_.clear();
#ifndef _WIN32
    if (held_ >= 0)
        ::close(held_);
    held_ = -1;
#endif
}

} // namespace zbook
