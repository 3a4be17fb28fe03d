#pragma once
// An input file as named PGN byte streams, told apart by content, never by name: a plain file is one stream
// read directly; a gzip, bzip2, xz or zstd stream is one stream, decoded; an archive (zip, 7z, tar, also
// compressed) gives each member with a .pgn name, in byte-wise order of member names. Decoding is libarchive's.
#include "input/inputs.h"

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
    // With decode_on_thread, compressed data is decoded on a thread of its own, ahead of read().
    explicit PgnSource(bool decode_on_thread = false);
    ~PgnSource();
    PgnSource(const PgnSource &) = delete;
    PgnSource &operator=(const PgnSource &) = delete;

    // Starts on a file. False with a message when it cannot be opened, or is an archive with no .pgn member.
    bool open(const InputFile &file, std::string &error);
    // Moves to the file's next stream; false when none is left.
    bool next_stream();
    // The file's name, or for an archive member "archive/member".
    const std::string &stream_name() const { return stream_name_; }
    // The next bytes of the current stream; empty at its end, also when the rest is damaged.
    std::string_view read();
    // Bytes of the file itself taken so far (compressed bytes for a compressed file), for progress.
    std::uintmax_t position() const;
    // The file's damage so far, in the order met.
    const std::vector<StreamDamage> &damage() const { return damage_; }

private:
    enum class Kind : std::uint8_t { Plain, Compressed, Archive };
    struct Member {
        std::string name;       // as a stream is named
        std::uint64_t ordinal;  // its place in the archive, counting every entry
    };

    class Decoder;

    std::string_view decode();
    bool open_archive();
    void close_archive();
    void list_members(struct archive_entry *entry, int status);
    bool seek_member(const Member &member);
    void note_damage(const std::string &name, const std::string &what);

    InputFile file_;
    Kind kind_ = Kind::Plain;
    struct archive *archive_ = nullptr;
    std::uint64_t entries_passed_ = 0;  // headers read since the archive was opened
    std::atomic<std::uintmax_t> position_{0};  // also moved by the decoding thread
    std::vector<Member> members_;      // in reading order; a file that is not an archive is one member
    std::size_t next_member_ = 0;
    bool stream_open_ = false;
    std::uint64_t stream_bytes_ = 0;
    std::string stream_name_;
    std::vector<StreamDamage> damage_;

    struct PlainFile;
    std::unique_ptr<PlainFile> plain_;
    const bool decode_on_thread_;
    std::unique_ptr<Decoder> decoder_;
};

} // namespace zbook
