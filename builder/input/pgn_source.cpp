#include "input/pgn_source.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

namespace zbook {
namespace {

constexpr std::size_t kPlainBlock = 4 << 20;
// Small, since an archive read out of order seeks to each member's header.
constexpr std::size_t kArchiveBlock = 64 << 10;
constexpr std::size_t kDecodedBlock = 1 << 20;
constexpr std::size_t kDecodedAhead = 4;

std::string library_message(struct archive *a)
{
    const char *text = archive_error_string(a);
    return text && *text ? text : "unreadable data";
}

} // namespace

struct PgnSource::PlainFile {
    std::ifstream in;
    std::unique_ptr<char[]> block{new char[kPlainBlock]};
};

// Decodes the current stream on a thread of its own, a few blocks ahead of the reader.
class PgnSource::Decoder {
public:
    explicit Decoder(PgnSource &source) : thread_([this, &source] { run(source); }) {}

    ~Decoder()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Valid until the next call; empty at the stream's end.
    std::string_view next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!held_.empty())
            spare_.push_back(std::move(held_));
        changed_.notify_all();
        changed_.wait(lock, [&] { return !full_.empty() || ended_; });
        if (full_.empty() && failure_)
            std::rethrow_exception(failure_);
        if (full_.empty())
            return {};
        held_ = std::move(full_.front());
        full_.pop_front();
        return held_;
    }

private:
    // A failure (out of memory, say) ends the stream and is thrown again to the reader.
    void run(PgnSource &source)
    {
        try {
            decode_ahead(source);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = std::current_exception();
            ended_ = true;
            changed_.notify_all();
        }
    }

    void decode_ahead(PgnSource &source)
    {
        for (bool more = true; more;) {
            std::string block;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!spare_.empty()) {
                    block = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            block.clear();
            while (block.size() < kDecodedBlock) {
                const std::string_view data = source.decode();
                if (data.empty()) {
                    more = false;
                    break;
                }
                block.append(data);
            }
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return full_.size() < kDecodedAhead || stopped_; });
            if (stopped_)
                return;
            if (!block.empty())
                full_.push_back(std::move(block));
            ended_ = !more;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> full_;
    std::vector<std::string> spare_;
    std::string held_;
    bool ended_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
    std::thread thread_;  // last: it starts once everything else is in place
};

PgnSource::PgnSource(bool decode_on_thread) : decode_on_thread_(decode_on_thread) {}

PgnSource::~PgnSource()
{
    decoder_.reset();
    close_archive();
}

bool PgnSource::open_archive()
{
    close_archive();
    archive_ = archive_read_new();
    if (!archive_)
        throw std::bad_alloc();
    entries_passed_ = 0;
    archive_read_support_filter_all(archive_);
    archive_read_support_format_all(archive_);
    // Raw bids only when no other format did, so it goes last: a bare compressed stream becomes one entry, while
    // an empty input still goes to the "empty" format.
    archive_read_support_format_raw(archive_);
#ifdef _WIN32
    return archive_read_open_filename_w(archive_, file_.path.c_str(), kArchiveBlock) == ARCHIVE_OK;
#else
    return archive_read_open_filename(archive_, file_.path.c_str(), kArchiveBlock) == ARCHIVE_OK;
#endif
}

void PgnSource::close_archive()
{
    if (!archive_)
        return;
    archive_read_free(archive_);
    archive_ = nullptr;
}

void PgnSource::note_damage(const std::string &name, const std::string &what)
{
    damage_.push_back({name, what});
}

bool PgnSource::open(const InputFile &file, std::string &error)
{
    decoder_.reset();
    close_archive();
    file_ = file;
    position_ = 0;
    members_.clear();
    next_member_ = 0;
    stream_open_ = false;
    damage_.clear();

    struct archive_entry *entry = nullptr;
    const int status = open_archive() ? archive_read_next_header(archive_, &entry) : ARCHIVE_FATAL;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN && status != ARCHIVE_EOF) {
        note_damage(file.name, "read 0 bytes of PGN, then: " + library_message(archive_));
        close_archive();
        kind_ = Kind::Archive;  // with no member to read
        return true;
    }
    const int format = archive_format(archive_);
    if (format == ARCHIVE_FORMAT_RAW || format == ARCHIVE_FORMAT_EMPTY) {
        members_.push_back({file.name, 0});
        if (archive_filter_code(archive_, 0) != ARCHIVE_FILTER_NONE) {
            kind_ = Kind::Compressed;
            entries_passed_ = status == ARCHIVE_EOF ? 0 : 1;
            return true;
        }
        // Plain PGN skips the library: reading it directly is faster.
        close_archive();
        position_ = 0;
        kind_ = Kind::Plain;
        if (!plain_)
            plain_ = std::make_unique<PlainFile>();
        plain_->in.close();
        plain_->in.clear();
        plain_->in.open(file.path, std::ios::binary);
        if (!plain_->in) {
            error = "cannot read the input file: " + file.name;
            return false;
        }
        return true;
    }
    kind_ = Kind::Archive;
    list_members(entry, status);
    if (members_.empty() && damage_.empty()) {
        error = "no .pgn file found inside the archive: " + file.name;
        return false;
    }
    return true;
}

// Walks every header once, since members are read in order of their names, not of their places.
void PgnSource::list_members(struct archive_entry *entry, int status)
{
    for (; status != ARCHIVE_EOF; status = archive_read_next_header(archive_, &entry)) {
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            note_damage(file_.name, "its member list ends after " + std::to_string(entries_passed_) +
                                        (entries_passed_ == 1 ? " entry: " : " entries: ") + library_message(archive_));
            break;
        }
        const std::uint64_t ordinal = entries_passed_++;
        const char *name = archive_entry_pathname_utf8(entry);
        if (!name)
            name = archive_entry_pathname(entry);
        if (name && archive_entry_filetype(entry) == AE_IFREG && has_pgn_extension(path_from_utf8(name).filename().u8string()))
            members_.push_back({file_.name + "/" + name, ordinal});
    }
    close_archive();
    std::stable_sort(members_.begin(), members_.end(),
                     [](const Member &a, const Member &b) { return a.name < b.name; });
}

bool PgnSource::seek_member(const Member &member)
{
    if ((!archive_ || entries_passed_ > member.ordinal) && !open_archive()) {
        note_damage(member.name, "read 0 bytes of PGN, then: " + library_message(archive_));
        close_archive();
        return false;
    }
    while (entries_passed_ <= member.ordinal) {
        struct archive_entry *entry = nullptr;
        const int status = archive_read_next_header(archive_, &entry);
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            note_damage(member.name, "read 0 bytes of PGN, then: " +
                                         (status == ARCHIVE_EOF ? std::string("the member was gone on a second reading")
                                                                : library_message(archive_)));
            close_archive();
            return false;
        }
        ++entries_passed_;
    }
    return true;
}

bool PgnSource::next_stream()
{
    decoder_.reset();
    stream_open_ = false;
    stream_bytes_ = 0;
    while (next_member_ < members_.size()) {
        const Member &member = members_[next_member_++];
        stream_name_ = member.name;
        switch (kind_) {
        case Kind::Plain:
            stream_open_ = true;
            return true;
        case Kind::Compressed:
            stream_open_ = entries_passed_ == 1;  // an empty stream has no entry
            break;
        case Kind::Archive:
            if (!seek_member(member))
                continue;
            stream_open_ = true;
            break;
        }
        if (decode_on_thread_ && stream_open_)
            decoder_ = std::make_unique<Decoder>(*this);
        return true;
    }
    close_archive();
    return false;
}

std::string_view PgnSource::read()
{
    if (decoder_)
        return decoder_->next();
    if (!stream_open_)
        return {};
    if (kind_ != Kind::Plain)
        return decode();
    std::ifstream &in = plain_->in;
    in.read(plain_->block.get(), std::streamsize(kPlainBlock));
    const std::size_t got = std::size_t(in.gcount());
    position_ += got;
    stream_bytes_ += got;
    if (got > 0)
        return {plain_->block.get(), got};
    stream_open_ = false;
    if (in.bad())
        note_damage(stream_name_, "read " + std::to_string(stream_bytes_) + " bytes of PGN, then: a read error");
    return {};
}

std::string_view PgnSource::decode()
{
    if (!stream_open_)
        return {};
    for (;;) {
        const void *data = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;  // sparse holes are skipped: they hold no PGN
        const int status = archive_read_data_block(archive_, &data, &size, &offset);
        if (status == ARCHIVE_EOF) {
            stream_open_ = false;
            return {};
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            note_damage(stream_name_,
                        "read " + std::to_string(stream_bytes_) + " bytes of PGN, then: " + library_message(archive_));
            stream_open_ = false;
            close_archive();  // a later member opens the archive afresh
            return {};
        }
        position_ = std::uintmax_t(std::max<la_int64_t>(0, archive_filter_bytes(archive_, -1)));
        if (size > 0) {
            stream_bytes_ += size;
            return {static_cast<const char *>(data), size};
        }
    }
}

std::uintmax_t PgnSource::position() const
{
    return std::min<std::uintmax_t>(position_, file_.size);
}

} // namespace zbook
