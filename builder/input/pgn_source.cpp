#include "input/pgn_source.h"

#include "input/input_format.h"

#ifdef ZBOOK_ARCHIVES
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <utility>

namespace zbook {
namespace {

constexpr std::size_t kPlainBlock = 4 << 20;

#ifdef ZBOOK_ARCHIVES
constexpr std::size_t kArchiveBlock = 64 << 10;

std::string library_message(struct archive *a)
{
    const char *text = a ? archive_error_string(a) : nullptr;
    return text && *text ? text : "unreadable data";
}

// libarchive's words for input that ended too soon (zlib's -5 in a zip: it wanted more input); its other errors
// are corrupt data. A 7z whose end is missing gives no reason at all.
bool says_cut_short(const char *text)
{
    if (!text || !*text)
        return true;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find("truncated") != std::string::npos || lower.find("no progress is possible") != std::string::npos ||
           lower.find("failed (-5)") != std::string::npos;
}
#endif

} // namespace

struct PgnSource::PlainFile {
    std::unique_ptr<char[]> block;  // for read(), made at its first call
};

#ifdef ZBOOK_ARCHIVES
// Gzip decoded by zlib, which checks each member's CRC and length that libarchive's gzip filter skips; libarchive
// then reads the decoded bytes as any other input. Members follow one another; bytes after the last are ignored.
class PgnSource::GzipFile {
public:
    GzipFile()
    {
        if (inflateInit2(&z_, 15 + 16) != Z_OK)  // 16: gzip's header and trailer, checked
            throw std::bad_alloc();
    }
    ~GzipFile() { inflateEnd(&z_); }
    GzipFile(const GzipFile &) = delete;
    GzipFile &operator=(const GzipFile &) = delete;

    // From the file's first byte; false when it does not start as gzip.
    bool open(ReadOnlyFile &in)
    {
        in_ = &in;
        taken_ = 0;
        z_.avail_in = 0;
        in_member_ = false;
        ended_ = false;
        cut_short_ = false;
        error_.clear();
        inflateReset(&z_);
        return in.rewind() && fill(3) && std::memcmp(z_.next_in, "\x1f\x8b\x08", 3) == 0;
    }

    // The next decoded bytes, none at the end; -1 once damaged, after the bytes before the damage.
    la_ssize_t read(const void **data)
    {
        *data = out_.get();
        z_.next_out = out_.get();
        z_.avail_out = kOut;
        while (z_.avail_out > 0 && !ended_ && error_.empty()) {
            if (!in_member_) {
                if (!fill(2) || std::memcmp(z_.next_in, "\x1f\x8b", 2) != 0) {
                    ended_ = true;
                    break;
                }
                in_member_ = true;
            }
            if (z_.avail_in == 0 && !fill(1)) {
                error_ = "truncated gzip input";
                cut_short_ = true;
                break;
            }
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                in_member_ = false;
                inflateReset(&z_);
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                error_ = std::string("gzip data is corrupt: ") + (z_.msg ? z_.msg : "unreadable data");
            }
        }
        const std::size_t decoded = kOut - z_.avail_out;
        return decoded > 0 ? la_ssize_t(decoded) : error_.empty() ? 0 : -1;
    }

    // Decodes what is left, for the checks at the end of the last member.
    void drain()
    {
        const void *data = nullptr;
        while (read(&data) > 0) {
        }
    }

    std::uintmax_t taken() const { return taken_ - z_.avail_in; }
    const std::string &error() const { return error_; }
    bool cut_short() const { return cut_short_; }

private:
    static constexpr std::size_t kIn = 64 << 10, kOut = 256 << 10;

    // At least wanted bytes of input in view, unless the file ends first.
    bool fill(std::size_t wanted)
    {
        if (z_.avail_in >= wanted)
            return true;
        if (z_.avail_in > 0)
            std::memmove(in_buffer_.get(), z_.next_in, z_.avail_in);
        const std::ptrdiff_t read = in_->read(reinterpret_cast<char *>(in_buffer_.get()) + z_.avail_in, kIn - z_.avail_in);
        const std::size_t got = read > 0 ? std::size_t(read) : 0;
        taken_ += got;
        z_.next_in = in_buffer_.get();
        z_.avail_in += uInt(got);
        return z_.avail_in >= wanted;
    }

    z_stream z_{};
    ReadOnlyFile *in_ = nullptr;
    std::unique_ptr<Bytef[]> in_buffer_{new Bytef[kIn]};
    std::unique_ptr<Bytef[]> out_{new Bytef[kOut]};
    std::uintmax_t taken_ = 0;  // bytes read from the file
    bool in_member_ = false;
    bool ended_ = false;
    bool cut_short_ = false;
    std::string error_;
};

#endif

PgnSource::PgnSource() = default;

PgnSource::~PgnSource()
{
#ifdef ZBOOK_ARCHIVES
    close_archive();
#endif
}

#ifdef ZBOOK_ARCHIVES
bool PgnSource::open_archive()
{
    close_archive();
    archive_ = archive_read_new();
    if (!archive_)
        throw std::bad_alloc();
    entries_passed_ = 0;
    for (int (*support)(struct archive *) :
         {archive_read_support_format_zip, archive_read_support_format_7zip, archive_read_support_format_tar,
          archive_read_support_format_rar, archive_read_support_format_rar5, archive_read_support_format_cpio,
          archive_read_support_format_ar, archive_read_support_format_iso9660, archive_read_support_format_cab,
          archive_read_support_format_lha, archive_read_support_format_xar, archive_read_support_format_warc})
        support(archive_);
    if (compressed_) {
        for (int (*support)(struct archive *) :
             {archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_xz,
              archive_read_support_filter_lzma, archive_read_support_filter_lzip, archive_read_support_filter_zstd,
              archive_read_support_filter_lz4, archive_read_support_filter_compress, archive_read_support_filter_lzop,
              archive_read_support_filter_lrzip, archive_read_support_filter_grzip})
            support(archive_);
        // What a filter decodes is an archive or else one bare stream: raw bids only when no other format did,
        // and an empty stream goes to the "empty" format. Plain files never come here, so neither takes text.
        archive_read_support_format_raw(archive_);
        archive_read_support_format_empty(archive_);
    }
    if (!gzip_)
        gzip_ = std::make_unique<GzipFile>();
    if (gzip_->open(input_)) {
        const auto read_gzip = [](struct archive *a, void *gzip, const void **data) {
            const la_ssize_t got = static_cast<GzipFile *>(gzip)->read(data);
            if (got < 0)
                archive_set_error(a, -1, "%s", static_cast<GzipFile *>(gzip)->error().c_str());
            return got;
        };
        return archive_read_open(archive_, gzip_.get(), nullptr, read_gzip, nullptr) == ARCHIVE_OK;
    }
    gzip_.reset();
    return input_.rewind() && archive_read_open_fd(archive_, input_.descriptor(), kArchiveBlock) == ARCHIVE_OK;
}

void PgnSource::close_archive()
{
    if (!archive_)
        return;
    archive_read_free(archive_);
    archive_ = nullptr;
}

// The gzip decoder's word, when it has one, since libarchive may have put its own over it.
std::string PgnSource::error_text() const
{
    return gzip_ && !gzip_->error().empty() ? gzip_->error() : library_message(archive_);
}
#endif

void PgnSource::note_damage(const std::string &name, const std::string &what)
{
    damage_.push_back({name, what});
}

bool PgnSource::open(const InputFile &file, std::string &error)
{
#ifdef ZBOOK_ARCHIVES
    close_archive();
#endif
    file_ = file;
    position_ = 0;
    stream_pending_ = false;
#ifdef ZBOOK_ARCHIVES
    resume_after_ = 0;
#endif
    stream_open_ = false;
    stream_bytes_ = 0;
    stream_name_ = file.name;
    holds_no_pgn_ = false;
    not_pgn_ = false;
    damage_.clear();
    failure_.clear();

    const FormatGuess guess = open_and_guess(input_, file.path, file.name, error);
    if (!error.empty())
        return false;
    switch (guess.format) {
    case InputFormat::NotPgn:
        error = not_pgn_message(file.name);
        not_pgn_ = true;
        return false;
    case InputFormat::Pgn:
        kind_ = Kind::Plain;
        if (!plain_)
            plain_ = std::make_unique<PlainFile>();
        stream_pending_ = true;
        return true;
    case InputFormat::Compressed:
    case InputFormat::Archive:
        break;
    }
#ifdef ZBOOK_ARCHIVES
    compressed_ = guess.format == InputFormat::Compressed;
    kind_ = compressed_ ? Kind::Compressed : Kind::Archive;
    struct archive_entry *entry = nullptr;
    const int status = open_archive() ? archive_read_next_header(archive_, &entry) : ARCHIVE_FATAL;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN && status != ARCHIVE_EOF) {
        kind_ = Kind::Archive;  // with no member to read
        sort_out_error(status, "read 0 bytes of PGN, then: ", false);
        return true;
    }
    const int format = archive_format(archive_);
    if (format == ARCHIVE_FORMAT_RAW || format == ARCHIVE_FORMAT_EMPTY) {
        stream_pending_ = true;
        if (status == ARCHIVE_EOF)  // an empty stream has no entry, but the gzip trailer is still checked
            find_member(entry, status);
        return true;
    }
    kind_ = Kind::Archive;
    stream_pending_ = find_member(entry, status);
    if (!stream_pending_ && damage_.empty() && failure_.empty()) {
        error = "no .pgn file found inside the archive: " + file.name;
        holds_no_pgn_ = true;
        return false;
    }
    return true;
#else
    // Read as PGN, such a file would only give a flood of damaged games.
    error = std::string("this builder was made without libarchive and reads no compressed file or archive: ") +
            file.name + " is " + guess.name;
    return false;
#endif
}

#ifdef ZBOOK_ARCHIVES

// Passes over entries from the given header on to the next regular member with a PGN name, so that members are
// read once, in the order stored; false at the end of the archive or at damage, which is noted.
bool PgnSource::find_member(struct archive_entry *entry, int status)
{
    for (;; status = archive_read_next_header(archive_, &entry)) {
        if (status == ARCHIVE_EOF) {
            if (gzip_) {  // an archive ends before its gzip trailer
                gzip_->drain();
                position_ = gzip_->taken();
                stream_name_ = file_.name;
                if (!gzip_->error().empty())
                    sort_out_error(ARCHIVE_FATAL, "its members read, then: ", false);
            }
            close_archive();
            return false;
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            stream_name_ = file_.name;
            sort_out_error(status,
                           "its member list ends after " + std::to_string(entries_passed_) +
                               (entries_passed_ == 1 ? " entry: " : " entries: "),
                           false);
            return false;
        }
        ++entries_passed_;
        const char *name = archive_entry_pathname_utf8(entry);
        if (!name)
            name = archive_entry_pathname(entry);
        if (name && archive_entry_filetype(entry) == AE_IFREG &&
            has_pgn_extension(path_from_utf8(name).filename().u8string())) {
            stream_name_ = file_.name + "/" + name;
            member_encrypted_ = archive_entry_is_encrypted(entry);
            return true;
        }
    }
}

// After a member the library could not read left it unusable, the archive opens afresh past that member.
bool PgnSource::reopen_past(std::uint64_t entries)
{
    bool opened = open_archive();
    for (struct archive_entry *entry = nullptr; opened && entries_passed_ < entries; ++entries_passed_)
        opened = archive_read_next_header(archive_, &entry) == ARCHIVE_OK;
    if (!opened) {
        note_damage(file_.name, "it could not be read again after its entry " + std::to_string(entries) + ": " +
                                    error_text());
        close_archive();
    }
    return opened;
}

// An error met in the file: a member that cannot be decoded (encrypted, an unknown method) is skipped and a stream
// cut short keeps what came before it, each with a damage line; anything else, a checksum that failed or corrupt
// data, is the file's failure. True when the archive goes on to its next member as it is.
bool PgnSource::sort_out_error(int status, const std::string &how_far, bool in_member)
{
    if (gzip_)
        gzip_->drain();  // its checksum tells corrupt data from a cut
    const bool gzip_damage = gzip_ && !gzip_->error().empty();
    const bool undecodable =
        in_member && !gzip_damage && stream_bytes_ == 0 && (status == ARCHIVE_FAILED || member_encrypted_);
    const bool cut_short =
        gzip_damage ? gzip_->cut_short() : status != ARCHIVE_WARN && says_cut_short(archive_error_string(archive_));
    const std::string what = how_far + error_text();
    if (!undecodable && !cut_short) {
        failure_ = stream_name_ + ": " + what;
        close_archive();
        return false;
    }
    note_damage(stream_name_, what);
    if (undecodable && status == ARCHIVE_FAILED)
        return true;
    resume_after_ = undecodable ? entries_passed_ : 0;
    close_archive();
    return false;
}
#endif

bool PgnSource::next_stream()
{
    stream_open_ = false;
    stream_bytes_ = 0;
#ifdef ZBOOK_ARCHIVES
    if (kind_ == Kind::Archive && !stream_pending_ && failure_.empty() &&
        (archive_ || (resume_after_ > 0 && reopen_past(std::exchange(resume_after_, 0))))) {
        struct archive_entry *entry = nullptr;
        const int status = archive_read_next_header(archive_, &entry);
        stream_pending_ = find_member(entry, status);
    }
    if (!stream_pending_ || !failure_.empty()) {
        close_archive();
        return false;
    }
    stream_pending_ = false;
    stream_open_ = kind_ == Kind::Plain || archive_ != nullptr;
#else
    if (!stream_pending_)
        return false;
    stream_pending_ = false;
    stream_open_ = true;
#endif
    return true;
}

std::string_view PgnSource::read()
{
#ifdef ZBOOK_ARCHIVES
    if (!stream_open_)
        return {};
    if (kind_ != Kind::Plain)
        return decode();
#else
    if (!stream_open_)
        return {};
#endif
    if (!plain_->block)
        plain_->block.reset(new char[kPlainBlock]);
    return {plain_->block.get(), read_into(plain_->block.get(), kPlainBlock)};
}

std::size_t PgnSource::read_into(char *buffer, std::size_t size)
{
    if (!stream_open_ || !reads_in_place())
        return 0;
    const std::ptrdiff_t got = input_.read(buffer, size);
    if (got > 0) {
        position_ += std::uintmax_t(got);
        stream_bytes_ += std::uint64_t(got);
        return std::size_t(got);
    }
    stream_open_ = false;
    if (got < 0)
        note_damage(stream_name_, "read " + std::to_string(stream_bytes_) + " bytes of PGN, then: a read error");
    return 0;
}

#ifdef ZBOOK_ARCHIVES
std::string_view PgnSource::decode()
{
    if (!stream_open_)
        return {};
    for (;;) {
        const void *data = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;  // sparse holes are skipped: they hold no PGN
        const int status = archive_read_data_block(archive_, &data, &size, &offset);
        // Taken before the end too: a decoder may read ahead of what it hands on (lz4 a whole block), so that only
        // the end shows the last block read.
        position_ = gzip_ ? gzip_->taken()
                          : std::uintmax_t(std::max<la_int64_t>(0, archive_filter_bytes(archive_, -1)));
        if (status == ARCHIVE_EOF) {
            stream_open_ = false;
            if (kind_ == Kind::Compressed)  // the raw entry's end is the stream's: its trailer is read
                find_member(nullptr, ARCHIVE_EOF);
            return {};
        }
        // A warning here is a member's checksum or size that does not match.
        if (status != ARCHIVE_OK) {
            stream_open_ = false;
            sort_out_error(status, "read " + std::to_string(stream_bytes_) + " bytes of PGN, then: ", true);
            return {};
        }
        if (size > 0) {
            stream_bytes_ += size;
            return {static_cast<const char *>(data), size};
        }
    }
}

#endif

std::uintmax_t PgnSource::position() const
{
    return std::min<std::uintmax_t>(position_, file_.size);
}

} // namespace zbook
