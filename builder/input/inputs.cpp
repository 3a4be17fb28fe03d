/*
 * Turns the path given as input into the list of files to read, and checks that list and the
 * output path. resolve_inputs takes a single file whatever its name, and has list_pgn_folder walk
 * a folder, choose files by name, sort them and mark compressed copies. The two checks then work
 * on that list: one compares the output with each input, the other opens the files that are not
 * marked as copies. A failure is told by a sentence in error.
 */
#include "input/inputs.h"

#include "input/input_format.h"
#include "input/read_only_file.h"

#include <algorithm>
#include <map>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace zbook {

fs::path path_from_utf8(const std::string &text)
{
    // Reads the bytes as UTF-8 on every platform; on Windows a path made straight from a
    // std::string would take them in the system's code page.
    return fs::u8path(text);
}

std::string path_to_utf8(const fs::path &path)
{
    return path.u8string();
}

namespace {

std::string lower_case(std::string_view text)
{
    std::string lower(text);
    // Only ASCII letters change, whatever the locale, so UTF-8 sequences stay whole and the length
    // stays the same.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

} // namespace

bool has_pgn_extension(std::string_view file_name)
{
    // Leading dots begin no extension: in ".pgn" the last dot lies before the first other
    // character, so the name has none, while "a.PGN" passes.
    const std::size_t first = file_name.find_first_not_of('.');
    if (first == std::string_view::npos)
        return false;
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot < first || file_name.size() - dot != 4)
        return false;
    return lower_case(file_name.substr(dot)) == ".pgn";
}

namespace {

// The name ends in the suffix, with more than leading dots before it.
bool ends_in(std::string_view lower_name, std::string_view suffix)
{
    // The strict comparison also keeps the subtraction in substr from wrapping. ".tgz" has 3 bytes
    // past its dot, not more than the suffix's 4, and fails; "a.tgz" has 5 and passes.
    const std::size_t first = lower_name.find_first_not_of('.');
    return first != std::string_view::npos && lower_name.size() - first > suffix.size() &&
           lower_name.substr(lower_name.size() - suffix.size()) == suffix;
}

#ifdef _WIN32
// A link to a folder, or a junction: both are reparse points, which Wine reports without their tag. Other reparse
// points, such as the placeholders of files kept in a cloud, are what they seem.
bool is_folder_link(const fs::path &path)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    // This field holds the reparse tag only when the attribute is set, so the attribute is tested
    // with it.
    const DWORD tag = found.dwReserved0;
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
           && (tag == 0 || tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Windows keeps these names, whatever follows a dot, for its devices: a book named nul.bin would go nowhere.
bool is_device_name(const std::string &file_name)
{
    // The stem ends at the first dot, not the last: "NUL.tar.bin" gives "nul".
    std::string stem = lower_case(file_name.substr(0, file_name.find('.')));
    // Blanks before the dot do not count either, as in "nul .bin". For a stem of blanks alone,
    // npos + 1 is 0 and all of it is erased.
    stem.erase(stem.find_last_not_of(' ') + 1);
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" || stem == "conout$")
        return true;
    if (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)
        return false;
    // Exactly one digit must follow: "com1" is a device, "com10" and plain "com" are not.
    const std::string number = stem.substr(std::min<std::size_t>(stem.size(), 3));
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9"
           || number == "\xC2\xB2" || number == "\xC2\xB3";  // also the superscripts 1, 2 and 3
}

#endif

} // namespace

namespace {

// Each suffix must begin with ".pgn": plain_twin_of keeps the first four bytes of the one it
// finds.
const char *const kCompressedPgnSuffixes[] = {".pgn.gz", ".pgn.bz2", ".pgn.xz", ".pgn.zst", ".pgn.lz4"};

// For NAME.pgn.zst and the like, NAME.pgn in lower case; empty for any other name.
std::string plain_twin_of(std::string_view file_name)
{
    const std::string name = lower_case(file_name);
    // "games.pgn.zst" has 13 bytes and its suffix 8, so 13 - 8 + 4 = 9 are kept: "games.pgn".
    for (const char *suffix : kCompressedPgnSuffixes)
        if (ends_in(name, suffix))
            return name.substr(0, name.size() - std::string_view(suffix).size() + 4);
    return {};
}

// A download kept beside the file unpacked from it holds the same games: the plain one is read.
void mark_compressed_copies(std::vector<InputFile> &files)
{
    // Keyed by the lower-case name with its folders, so a twin is found only in the same folder.
    // The pointers lead into files, which must not grow or be reordered while the map is in use.
    // Of names that differ only in case, the first in the list stands.
    std::map<std::string, const InputFile *> plain;
    for (const InputFile &file : files)
        if (has_pgn_extension(path_to_utf8(file.path.filename())))
            plain.emplace(lower_case(file.name), &file);
    for (InputFile &file : files) {
        const std::string twin = plain_twin_of(file.name);
        const auto found = twin.empty() ? plain.end() : plain.find(twin);
        // The copy stays in the list, marked with the name of the file that replaces it; readers
        // have to pass over it themselves.
        if (found != plain.end())
            file.copy_of = found->second->name;
    }
}

} // namespace

FolderFile folder_file_kind(std::string_view file_name)
{
    if (has_pgn_extension(file_name))
        return FolderFile::Pgn;
    const std::string name = lower_case(file_name);
    for (const char *suffix : kCompressedPgnSuffixes)
        if (ends_in(name, suffix))
            return FolderFile::Pgn;
    // A bare ".gz" or ".zst" is in neither list, so "games.gz" in a folder is Other and left out.
    for (const char *suffix : {".zip", ".7z", ".tar", ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tgz"})
        if (ends_in(name, suffix))
            return FolderFile::Archive;
    return FolderFile::Other;
}

fs::file_status own_status(const fs::directory_entry &entry, std::error_code &ec)
{
    // Does not follow links, so a link to a folder shows as a link and list_pgn_folder does not
    // descend into it; a link back to a parent would otherwise make its walk endless.
    const fs::file_status status = entry.symlink_status(ec);
#ifdef _WIN32
    if (fs::is_directory(status) && is_folder_link(entry.path()))
        return fs::file_status(fs::file_type::symlink);
#endif
    return status;
}

// Success leaves error untouched, so the caller passes an empty string and tells failure by its
// content: an empty list alone may just mean that nothing matched.
std::vector<InputFile> list_pgn_folder(const fs::path &folder, std::string &error)
{
    std::vector<InputFile> files;
    std::vector<fs::path> pending{folder};
    std::error_code ec;
    // A folder that cannot be listed might hold games: an error, as for a file that cannot be read.
    const auto unreadable = [&](const fs::path &path) {
        // The top folder relative to itself is ".", which would say nothing in a message, so its
        // own path is given instead.
        const std::string name = path.lexically_relative(folder).generic_u8string();
        error = "cannot read the folder: " + (name == "." ? path_to_utf8(folder) : name);
        return std::vector<InputFile>();
    };
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(current, ec);
        if (ec)
            return unreadable(current);
        // On failure increment turns the iterator into the end one, so a listing cut short leaves
        // the loop like a complete one; only the check of ec after the loop tells them apart. A
        // successful increment clears ec, so an error from one skipped entry does not reach that
        // check.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path &entry = it->path();
            const fs::file_status own = own_status(*it, ec);
            if (ec)
                return unreadable(current);
            if (fs::is_directory(own)) {
                pending.push_back(entry);
                continue;
            }
            const FolderFile kind = folder_file_kind(path_to_utf8(entry.filename()));
            if (kind == FolderFile::Other)
                continue;
            // Follows the link this time: one that leads nowhere, or to a folder named like a PGN
            // file, is skipped without an error.
            const fs::file_status target = fs::status(entry, ec);  // links to regular files count
            if (ec || !fs::is_regular_file(target))
                continue;
            InputFile file;
            file.path = entry;
            file.name = entry.lexically_relative(folder).generic_u8string();
            file.in_folder = true;
            file.archive_by_name = kind == FolderFile::Archive;
            // On failure file_size returns the largest value of its type, so 0 stands for an
            // unknown size.
            file.size = fs::file_size(entry, ec);
            if (ec)
                file.size = 0;
            files.push_back(std::move(file));
        }
        if (ec)
            return unreadable(current);
    }
    // A directory is listed in no set order; sorting by name makes the result repeatable. It comes
    // before the marking, which holds pointers to the elements.
    std::sort(files.begin(), files.end(), [](const InputFile &a, const InputFile &b) { return a.name < b.name; });
    mark_compressed_copies(files);
    return files;
}

std::optional<std::vector<InputFile>> resolve_inputs(const std::string &pgn_text, std::string &error)
{
    const fs::path pgn = path_from_utf8(pgn_text);
    std::error_code ec;
    // Follows links, so a link to a folder is walked when it is the input itself, unlike one met
    // inside a folder.
    const fs::file_status status = fs::status(pgn, ec);
    if (ec || !fs::exists(status)) {
        error = "the input path does not exist: " + pgn_text;
        return std::nullopt;
    }
    if (fs::is_directory(status)) {
        std::string unreadable;
        std::vector<InputFile> files = list_pgn_folder(pgn, unreadable);
        if (!unreadable.empty()) {
            error = unreadable;
            return std::nullopt;
        }
        if (files.empty()) {
            error = "no .pgn file, compressed .pgn or archive found inside the folder: " + pgn_text;
            return std::nullopt;
        }
        return files;
    }
    if (!fs::is_regular_file(status)) {
        error = "the input is neither a file nor a folder: " + pgn_text;
        return std::nullopt;
    }
    // A file named outright is not judged by its extension; check_inputs_readable looks at its
    // content.
    InputFile file;
    file.path = pgn;
    file.name = pgn_text;
    file.size = fs::file_size(pgn, ec);
    if (ec)
        file.size = 0;
    return std::vector<InputFile>{std::move(file)};
}

bool check_output_path(const std::string &output_text, const std::vector<InputFile> &inputs, std::string &error)
{
    const fs::path output = path_from_utf8(output_text);
#ifdef _WIN32
    if (is_device_name(path_to_utf8(output.filename()))) {
        error = "the output's name is one that Windows keeps for a device, so no file can have it: " + output_text;
        return false;
    }
#endif
    std::error_code ec;
    // An output that does not exist yet is the usual case, so ec is not tested; the status itself
    // tells what is there.
    const fs::file_status status = fs::status(output, ec);
    if (fs::is_directory(status)) {
        error = "the output path is a folder, not a file: " + output_text;
        return false;
    }
    // A bare "book.bin" has an empty parent path, which stands for the current folder.
    fs::path folder = output.parent_path();
    if (folder.empty())
        folder = ".";
    if (!fs::is_directory(folder, ec)) {
        error = "the output's folder does not exist: " + path_to_utf8(folder);
        return false;
    }
    // A file that does not exist cannot be one of the inputs, so the comparisons below are not
    // needed.
    if (!fs::exists(status))
        return true;
    if (!fs::is_regular_file(status)) {
        error = "the output exists and is not a regular file, which the book would replace: " + output_text;
        return false;
    }
    // Compares the files themselves, not their names, so an input reached through a link or
    // another spelling of its path is found too. Marked copies are compared as well.
    for (const InputFile &input : inputs)
        if (fs::equivalent(output, input.path, ec)) {
            error = "the output is the input file " + input.name + ", which the book would replace: " + output_text;
            return false;
        }
    return true;
}

bool check_inputs_readable(const std::vector<InputFile> &files, std::string &error)
{
    ReadOnlyFile opened;
    for (const InputFile &file : files) {
        if (!file.copy_of.empty())
            continue;
        if (file.in_folder) {  // told by its content as it is read, and skipped if it is no PGN
            const ReadOnlyFile::Opened result = opened.open(file.path);
            if (result != ReadOnlyFile::Opened::Ok) {
                error = open_error(result, file.name);
                return false;
            }
            continue;
        }
        const FormatGuess guess = open_and_guess(opened, file.path, file.name, error);
        // Comes before the format is looked at: a failed open also returns NotPgn, the default,
        // and would be reported as text that is not PGN. open_and_guess clears error first, so
        // what it holds here is its own.
        if (!error.empty())
            return false;
        // Compressed files and archives pass on their leading bytes alone; what they contain is
        // not examined here.
        if (guess.format == InputFormat::NotPgn) {
            error = not_pgn_message(file.name);
            return false;
        }
    }
    return true;
}

} // namespace zbook
