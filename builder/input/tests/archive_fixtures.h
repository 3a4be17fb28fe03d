#pragma once
// Small compressed files and archives made in memory with libarchive's writer, for tests and fuzz seeds.
#include <string>
#include <vector>

namespace zbook::fixtures {

struct Member {
    std::string name;
    std::string bytes;
};

// A filter by libarchive's name ("gzip", "bzip2", "xz", "zstd"; "none" for none) around one bare stream.
std::string compressed(const std::string &bytes, const std::string &filter);

// An archive in a libarchive writer format ("zip", "7zip", "ustar", ...), with a filter around it, members in
// the order given. options are libarchive writer options, such as "zip:compression=store".
std::string make_archive(const std::vector<Member> &members, const std::string &format,
                    const std::string &filter = "none", const std::string &options = "");

// The same zip with a member's compression method changed to one no reader supports.
std::string with_unknown_zip_method(std::string zip, const std::string &member);
// The same zip with a member marked as encrypted.
std::string with_zip_encryption_flag(std::string zip, const std::string &member);

// Every format the builder reads, each holding pgn (as "games.pgn" in an archive): name -> bytes.
std::vector<Member> every_format(const std::string &pgn);

} // namespace zbook::fixtures
