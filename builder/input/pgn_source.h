#pragma once
// An input file as named PGN byte streams, told apart by content, never by name: a plain file is one stream
// read directly; a gzip, bzip2, xz or zstd stream is one stream, decoded; an archive (zip, 7z, tar, also
// compressed) gives each member with a .pgn name, in the order stored. Decoding is libarchive's, except gzip's,
// whose trailer libarchive does not check. A file that is none of these is refused. A builder made without
// libarchive (ZBOOK_ARCHIVES not defined) reads plain files only and refuses the others by their first bytes.
#include "input/inputs.h"
#include "input/read_only_file.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct archive;
struct archive_entry;

namespace zbook {

// A stream or an archive that could not be read to its end; whatever came before the damage was handed out.
struct StreamDamage {
    std::string name;
    std::string what;  // how far it got, then why it stopped
};

class PgnSource {
public:
    PgnSource();
    ~PgnSource();
    PgnSource(const PgnSource &) = delete;
    PgnSource &operator=(const PgnSource &) = delete;

    // Starts on a file. False with a message when it cannot be opened, does not look like PGN, or is an archive
    // with no .pgn member.
    bool open(const InputFile &file, std::string &error);
    // open() failed because the file is an archive without a .pgn member.
    bool holds_no_pgn() const { return holds_no_pgn_; }
    // open() failed because the file is neither PGN nor a compressed file or an archive.
    bool not_pgn() const { return not_pgn_; }
    // Moves to the file's next stream; false when none is left, or once the file failed a check.
    bool next_stream();
    // The file's name, or for an archive member "archive/member".
    const std::string &stream_name() const { return stream_name_; }
    // The next bytes of the current stream; empty at its end, also when the rest is damaged.
    std::string_view read();
    // A plain stream's bytes need no buffer of the source's: read_into() reads at most size of them into the
    // caller's buffer, their count returned, 0 at the end (read() does the same in a block of its own).
    bool reads_in_place() const { return kind_ == Kind::Plain; }
    std::size_t read_into(char *buffer, std::size_t size);
    // Bytes of the file itself taken so far (compressed bytes for a compressed file), for progress; from any
    // thread.
    std::uintmax_t position() const;
    // The file's damage so far (a cut stream, a member that cannot be decoded), in the order met.
    const std::vector<StreamDamage> &damage() const { return damage_; }
    // Set when the file's data failed a check (a checksum, a corrupt block): "NAME: how far, then: why". None of
    // the file's bytes handed out can then be trusted.
    const std::string &failure() const { return failure_; }

private:
    enum class Kind : std::uint8_t { Plain, Compressed, Archive };

    void note_damage(const std::string &name, const std::string &what);
#ifdef ZBOOK_ARCHIVES
    class GzipFile;

    std::string_view decode();
    bool open_archive();
    void close_archive();
    bool find_member(struct archive_entry *entry, int status);
    bool reopen_past(std::uint64_t entries);
    bool sort_out_error(int status, const std::string &how_far, bool in_member);
    std::string error_text() const;

    struct archive *archive_ = nullptr;
    std::uint64_t entries_passed_ = 0;  // headers read since the archive was opened
    std::uint64_t resume_after_ = 0;    // entries to pass over when an unreadable member closed the archive
    std::unique_ptr<GzipFile> gzip_;    // while the file is gzip
    bool compressed_ = false;           // the file starts as a compressed stream, which may hold an archive
    bool member_encrypted_ = false;
#endif

    InputFile file_;
    Kind kind_ = Kind::Plain;
    std::atomic<std::uintmax_t> position_{0};
    bool stream_pending_ = false;  // the next stream is found (for an archive: its header read), not yet started
    bool stream_open_ = false;
    bool holds_no_pgn_ = false;
    bool not_pgn_ = false;
    std::uint64_t stream_bytes_ = 0;
    std::string stream_name_;
    std::vector<StreamDamage> damage_;
    std::string failure_;

    ReadOnlyFile input_;  // the file, for every kind
    struct PlainFile;
    std::unique_ptr<PlainFile> plain_;
};

} // namespace zbook
