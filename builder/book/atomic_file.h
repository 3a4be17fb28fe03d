#pragma once
// The book file, which only ever holds a whole book.
#include <cstdio>
#include <filesystem>
#include <string>

namespace zbook {

// A file written under a temporary name beside its target and renamed over the target only once complete,
// so that the target never holds a partial file. Without commit the temporary file is removed.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    bool open(std::string &error);
    bool write(const std::string &bytes, std::string &error);
    bool commit(std::string &error);

private:
    void discard();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE *file_ = nullptr;
};

} // namespace zbook
