#include "count/reserved_memory.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zbook {
namespace {

std::size_t page_size()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return std::size_t(sysconf(_SC_PAGESIZE));
#endif
}

} // namespace

ReservedMemory::ReservedMemory(std::size_t bytes) : size_(bytes)
{
#ifdef _WIN32
    base_ = static_cast<char *>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
    if (!base_)
        throw std::bad_alloc();
#else
    // Writable at once, but not counted against the system's memory until a page is touched: making pages
    // writable as the table grows would take the process's lock once more at each step.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
    flags |= MAP_NORESERVE;
#endif
    void *base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (base == MAP_FAILED)
        throw std::bad_alloc();
    base_ = static_cast<char *>(base);
#endif
}

ReservedMemory::ReservedMemory(ReservedMemory &&other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

ReservedMemory &ReservedMemory::operator=(ReservedMemory &&other) noexcept
{
    std::swap(base_, other.base_);
    std::swap(size_, other.size_);
    return *this;
}

ReservedMemory::~ReservedMemory()
{
    if (!base_)
        return;
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
#ifdef MADV_DONTNEED
    // The pages are freed under the lock shared with the other threads' faults and frees; unmapping takes it
    // alone, and threads giving back their tables at once would free them one after the other.
    madvise(base_, size_, MADV_DONTNEED);
#endif
    munmap(base_, size_);
#endif
}

void ReservedMemory::commit(std::size_t offset, std::size_t bytes)
{
    const std::size_t page = page_size();
    const auto first = reinterpret_cast<std::uintptr_t>(base_ + offset) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(base_ + offset + bytes) + page - 1) / page * page;
#ifdef _WIN32
    if (!VirtualAlloc(reinterpret_cast<void *>(first), end - first, MEM_COMMIT, PAGE_READWRITE))
        throw std::bad_alloc();
#elif defined(MADV_POPULATE_WRITE)
    // A fresh page costs a fault when it is first written; faulting in a step's pages with one call costs less
    // (5 to 9 in 100 of a build's time, measured here). Huge pages were faster or slower by turns, as the system
    // may have to compact memory to find them. Kernels before 5.14 refuse, and pages then come one at a time.
    if (madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM)
        throw std::bad_alloc();
#else
    (void)first;
    (void)end;
#endif
}

} // namespace zbook
