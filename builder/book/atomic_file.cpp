#include "book/atomic_file.h"

#include <chrono>
#include <random>

namespace fs = std::filesystem;

namespace zbook {

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target))
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open(std::string &error)
{
    std::random_device device;
    std::mt19937_64 random(device() ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    temporary_ = target_;
    temporary_ += fs::u8path(".part-" + std::to_string(random() % 1000000000));
#ifdef _WIN32
    file_ = _wfopen(temporary_.c_str(), L"wb");
#else
    file_ = std::fopen(temporary_.c_str(), "wb");
#endif
    if (!file_) {
        error = "cannot create a file in the output's folder: " + temporary_.u8string();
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
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        error = "cannot write the book (disk full?): " + temporary_.u8string();
        return false;
    }
    std::error_code ec;
    fs::rename(temporary_, target_, ec);
    if (ec) {
        error = "cannot replace " + target_.u8string() + ": " + ec.message();
        return false;
    }
    temporary_.clear();
    return true;
}

void AtomicFile::discard()
{
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
    }
    temporary_.clear();
}

} // namespace zbook
