#pragma once
// What a file holds, told by its first bytes, never by its name: PGN, a compressed stream, an archive, or none of
// them. Only these compressed and archive formats are handed to libarchive, whose other formats (mtree, raw,
// shar...) take plain text for archives.
#include "input/read_only_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zbook {

enum class InputFormat : std::uint8_t { Pgn, Compressed, Archive, NotPgn };

struct FormatGuess {
    InputFormat format = InputFormat::NotPgn;
    const char *name = nullptr;  // of a compressed or archive format: "zstd", "zip"
};

// The bytes of a file's start that tell its format: an ISO 9660 image is marked past its first 32 KB.
constexpr std::size_t kFormatHeadBytes = 36 << 10;
// Of them, those that tell PGN from other text.
constexpr std::size_t kPgnLookBytes = 8 << 10;

// head: the file's first kFormatHeadBytes bytes, or all of a shorter file.
FormatGuess guess_format(std::string_view head);

// Whether text starts as PGN does (see builder/README.md, Input): some line in it begins a tag pair, or its first
// movetext tokens, past blanks, comments and % lines, read as move numbers, moves or results. Nothing but those
// (an empty file, a comment) is PGN with no game.
bool looks_like_pgn(std::string_view text);

// The one line that names such a file.
std::string not_pgn_message(const std::string &name);

// Opens the file, named so in messages, and guesses its format; the file is left at its first byte. On failure,
// error says why.
FormatGuess open_and_guess(ReadOnlyFile &file, const std::filesystem::path &path, const std::string &name,
                           std::string &error);

} // namespace zbook
