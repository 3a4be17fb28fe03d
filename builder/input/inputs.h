#pragma once
// Which files a build reads, and the checks on input and output paths that come before it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zbook {

struct InputFile {
    std::filesystem::path path;
    std::string name;  // UTF-8, for messages: the path as given, or relative to the folder with '/'
    std::uintmax_t size = 0;
    bool in_folder = false;        // found in a folder, where a file that is no PGN is skipped, not refused
    bool archive_by_name = false;  // found in a folder by an archive's name: without a .pgn member it is skipped
    std::string copy_of;           // a compressed NAME.pgn.zst (or such) beside NAME.pgn: skipped, NAME.pgn read
};

// Which files of a folder count, for the builder and the window alike: the extension, after leading dots
// are set aside, is ".pgn" in any letter case. So ".pgn" and "..pgn" have none, ".hidden.pgn" has one.
bool has_pgn_extension(std::string_view file_name);

// What lies at a folder's entry itself, a link not followed. On Windows a link to a folder, or a junction, is a
// link too, where MinGW's library takes it for the folder it leads to.
std::filesystem::file_status own_status(const std::filesystem::directory_entry &entry, std::error_code &ec);

// Which files of a folder the builder reads: those with a PGN extension, those named ".pgn" and then a
// compression suffix (".pgn.zst"), and archives by name (".zip", ".tar.gz"), all in any letter case.
enum class FolderFile : std::uint8_t { Other, Pgn, Archive };
FolderFile folder_file_kind(std::string_view file_name);

// Every file beneath a folder that the builder reads, links to folders not entered, in byte-wise order of
// relative paths; a compressed file beside its plain twin is marked as its copy. A folder beneath it that cannot
// be listed sets error, naming it.
std::vector<InputFile> list_pgn_folder(const std::filesystem::path &folder, std::string &error);

// The input path must exist; a folder must be readable throughout and hold a PGN file. On failure: nullopt and a message.
std::optional<std::vector<InputFile>> resolve_inputs(const std::string &pgn_text, std::string &error);

// The output's folder must exist; an existing output must be a regular file (or a link to one) and none of
// the inputs, which the book would replace.
bool check_output_path(const std::string &output_text, const std::vector<InputFile> &inputs, std::string &error);

// Every input to read can be opened for reading, and a file given alone looks like PGN, or is compressed or an
// archive.
bool check_inputs_readable(const std::vector<InputFile> &files, std::string &error);

std::filesystem::path path_from_utf8(const std::string &text);
std::string path_to_utf8(const std::filesystem::path &path);

} // namespace zbook
