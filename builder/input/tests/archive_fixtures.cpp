/*
 * Builds small archives and compressed streams in memory by running libarchive's writer with a
 * callback that appends its output to a std::string. Both public builders go through one function,
 * a bare compressed stream being a "raw" archive of a single entry. The two zip alterations work
 * on finished bytes: they find a member's headers by signature and name and overwrite a 16-bit
 * field in place, so that the sizes and offsets stored in the zip still hold. A writer error comes
 * out as a std::runtime_error.
 */
#include "archive_fixtures.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace zbook::fixtures {
namespace {

// libarchive's write callback: out is the std::string given to archive_write_open2, and returning
// the full size tells the writer that nothing is left to hand over again.
la_ssize_t append(struct archive *, void *out, const void *data, size_t size)
{
    static_cast<std::string *>(out)->append(static_cast<const char *>(data), size);
    return la_ssize_t(size);
}

// Warnings pass: libarchive's codes fall with severity, and only those below ARCHIVE_WARN (failed,
// fatal) throw. A byte count from archive_write_data is not negative, so it passes too.
void check(struct archive *a, int status)
{
    if (status < ARCHIVE_WARN)
        throw std::runtime_error(std::string("libarchive writer: ") + archive_error_string(a));
}

std::string write(const std::vector<Member> &members, const std::string &format, const std::string &filter,
                  const std::string &options)
{
    // Declared outside the try because archive_write_free() closes a writer still open, which may
    // append to it once more.
    std::string out;
    struct archive *a = archive_write_new();
    try {
        check(a, archive_write_set_format_by_name(a, format.c_str()));
        if (filter != "none")
            check(a, archive_write_add_filter_by_name(a, filter.c_str()));
        check(a, archive_write_set_bytes_per_block(a, 0));  // no padding after the data
        if (!options.empty())
            check(a, archive_write_set_options(a, options.c_str()));
        check(a, archive_write_set_passphrase(a, "secret"));
        check(a, archive_write_open2(a, &out, nullptr, append, nullptr, nullptr));
        for (const Member &member : members) {
            struct archive_entry *entry = archive_entry_new();
            archive_entry_set_pathname(entry, member.name.c_str());
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, la_int64_t(member.bytes.size()));
            const int status = archive_write_header(a, entry);
            // Freed before the status is checked, so that a throw does not leak the entry.
            archive_entry_free(entry);
            check(a, status);
            if (!member.bytes.empty())
                check(a, int(archive_write_data(a, member.bytes.data(), member.bytes.size())));
        }
        // Closing writes what ends the archive, such as a zip's central directory, and flushes the
        // filter. Its status is checked here because that of archive_write_free() is dropped.
        check(a, archive_write_close(a));
    } catch (...) {
        archive_write_free(a);
        throw;
    }
    archive_write_free(a);
    return out;
}

// Zip fields are little-endian: 9 is stored as the bytes 09 00.
void put16(std::string &bytes, std::size_t at, unsigned value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

unsigned get16(const std::string &bytes, std::size_t at)
{
    return unsigned(static_cast<unsigned char>(bytes[at])) | unsigned(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

// Changes a 16-bit field of a member's local header and central directory entry; field 0 is the flags, 2 the
// compression method. Local headers keep the flags at 6 and the name at 30, central entries at 8 and 46.
template <class Change>
std::string with_zip_field(std::string zip, const std::string &member, std::size_t field, Change change)
{
    const struct {
        const char *signature;
        std::size_t flags, name_length, name;
    } headers[] = {{"PK\x03\x04", 6, 26, 30}, {"PK\x01\x02", 8, 28, 46}};
    for (const auto &header : headers) {
        for (std::size_t at = zip.find(header.signature); at != std::string::npos;
             at = zip.find(header.signature, at + 4)) {
            // The bound keeps the field reads inside the string and compare() from throwing; the
            // name must match in full, which also passes over signatures that merely occur in
            // data.
            if (at + header.name <= zip.size() &&
                zip.compare(at + header.name, get16(zip, at + header.name_length), member) == 0)
                put16(zip, at + header.flags + field, change(get16(zip, at + header.flags + field)));
        }
    }
    return zip;
}

} // namespace

std::string compressed(const std::string &bytes, const std::string &filter)
{
    return write({{"data", bytes}}, "raw", filter, "");
}

std::string make_archive(const std::vector<Member> &members, const std::string &format, const std::string &filter,
                    const std::string &options)
{
    return write(members, format, filter, options);
}

std::string with_unknown_zip_method(std::string zip, const std::string &member)
{
    return with_zip_field(std::move(zip), member, 2, [](unsigned) { return 0x7777u; });
}

std::string with_zip_encryption_flag(std::string zip, const std::string &member)
{
    return with_zip_field(std::move(zip), member, 0, [](unsigned flags) { return flags | 1u; });
}

// The tests use these names as file extensions and sort archives from bare streams by them, so a
// new entry may need a place in their conditions as well.
std::vector<Member> every_format(const std::string &pgn)
{
    const std::vector<Member> one{{"games.pgn", pgn}};
    return {
        {"plain", pgn},
        {"gzip", compressed(pgn, "gzip")},
        {"bzip2", compressed(pgn, "bzip2")},
        {"xz", compressed(pgn, "xz")},
        {"zstd", compressed(pgn, "zstd")},
        {"lz4", compressed(pgn, "lz4")},
        {"lzip", compressed(pgn, "lzip")},
        {"zip", make_archive(one, "zip")},
        {"7z", make_archive(one, "7zip")},
        {"tar", make_archive(one, "ustar")},
        {"tar.gz", make_archive(one, "ustar", "gzip")},
        {"tar.zst", make_archive(one, "pax", "zstd")},
        {"xar", make_archive(one, "xar")},
    };
}

} // namespace zbook::fixtures
