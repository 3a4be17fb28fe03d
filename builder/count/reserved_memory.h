#pragma once
// Address space taken from the system in one call and given back in one, its pages made usable as they are needed.
#include <cstddef>

namespace zbook {

// The calls that map and unmap memory take a lock of the whole process, for which its other threads' calls of
// the kind wait: memory that grows by many small pieces, each mapped and later unmapped, makes the threads of a
// build wait on each other.
class ReservedMemory {
public:
    // Address space of bytes, none of them usable before commit(); throws std::bad_alloc when the system
    // refuses it.
    explicit ReservedMemory(std::size_t bytes);
    ReservedMemory(ReservedMemory &&other) noexcept;
    ReservedMemory &operator=(ReservedMemory &&other) noexcept;
    ReservedMemory(const ReservedMemory &) = delete;
    ReservedMemory &operator=(const ReservedMemory &) = delete;
    ~ReservedMemory();

    char *data() const { return base_; }
    std::size_t size() const { return size_; }
    // Makes the bytes from offset on usable, the pages they touch faulted in at once where the system can;
    // throws std::bad_alloc when it refuses them.
    void commit(std::size_t offset, std::size_t bytes);

private:
    char *base_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace zbook
