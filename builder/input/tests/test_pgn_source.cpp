// Input files as PGN streams: every format gives the plain bytes, archive members come in the order stored, a cut
// keeps what came before it and is named, a failed checksum spoils the file, and an archive with no PGN member
// is refused.
#include "archive_fixtures.h"
#include "input/pgn_source.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

using namespace zbook;
using namespace zbook::fixtures;
namespace fs = std::filesystem;

namespace {

struct Stream {
    std::string name;
    std::string bytes;
};

// What a PgnSource reported over a whole file, copied out so that it outlives the source. When the
// open fails, streams stays empty and error has the message.
struct Reading {
    bool opened = false;
    std::string error;
    std::vector<Stream> streams;
    std::vector<StreamDamage> damage;
    std::string failure;
    std::uintmax_t position = 0;  // at the end
};

// Drives a source in the order it asks for: open(), then next_stream() before each stream, then
// read() until it gives an empty block. fs::file_size() throws for a missing path, so the test of
// a vanished file fills its InputFile by hand.
Reading read_all(const fs::path &path)
{
    InputFile file;
    file.path = path;
    file.name = path.filename().string();
    file.size = fs::file_size(path);
    Reading reading;
    PgnSource source;
    reading.opened = source.open(file, reading.error);
    while (reading.opened && source.next_stream()) {
        reading.streams.push_back({source.stream_name(), ""});
        // Each block is appended before the next read(), since a string_view owns no bytes.
        for (std::string_view block = source.read(); !block.empty(); block = source.read())
            reading.streams.back().bytes += block;
    }
    reading.damage = source.damage();
    reading.failure = source.failure();
    reading.position = source.position();
    return reading;
}

// Games enough for several decoded blocks, every line different so that a misplaced block shows.
std::string many_games(int count)
{
    // The text depends on the count alone, and a smaller count gives the start of a larger one.
    // Game 3 has the comment {ccc} and the result 1/2-1/2, game 4 has {cccc} and 1-0.
    std::string pgn;
    for (int i = 0; i < count; ++i)
        pgn += "[Event \"game " + std::to_string(i) + "\"]\n\n1. e4 e5 2. Nf3 {" + std::string(std::size_t(i % 50), 'c') +
               "} Nc6 3. Bb5 a6 " + (i % 3 ? "1-0" : "1/2-1/2") + "\n\n";
    return pgn;
}

// QCOMPARE prints both values when QStrings differ, so short texts go through here; whole
// collections are compared with QVERIFY to keep them out of the log.
QString text(const std::string &bytes)
{
    return QString::fromStdString(bytes);
}

} // namespace

class TestPgnSource : public QObject {
    Q_OBJECT

private:
    // The folder and its files are removed when the test object is destroyed.
    QTemporaryDir temp;
    const std::string games = many_games(40000);  // about 3 MB

    // The stream is a temporary, so the file is flushed and closed before the path is returned. A
    // file of the same name is replaced.
    fs::path write(const std::string &name, const std::string &bytes) const
    {
        const fs::path path = fs::path(temp.path().toStdString()) / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

private slots:
    void every_format_gives_the_plain_bytes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        for (const Member &format : every_format(games))
            QTest::newRow(format.name.c_str()) << text(format.name) << QByteArray::fromStdString(format.bytes);
    }

    void every_format_gives_the_plain_bytes()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        // The file is named after the format, such as input.plain or input.gzip, so it opens
        // without a .pgn name of its own; only archive members are chosen by name.
        const fs::path path = write("input." + format.toStdString(), bytes.toStdString());
        // A bare stream carries the file's name, input.gzip, while a member adds its own:
        // input.tar.gz/games.pgn. The prefix test covers tar, tar.gz and tar.zst at once.
        const bool bare = format != "zip" && format != "7z" && format != "xar" && !format.startsWith("tar");
        const std::string name = path.filename().string() + (bare ? "" : "/games.pgn");
        const Reading reading = read_all(path);
        QVERIFY2(reading.opened, reading.error.c_str());
        QVERIFY(reading.damage.empty());
        QCOMPARE(reading.streams.size(), std::size_t(1));
        QCOMPARE(text(reading.streams[0].name), text(name));
        QVERIFY(reading.streams[0].bytes == games);
        if (bare)  // an archive ends reading before its trailer
            QCOMPARE(reading.position, std::uintmax_t(bytes.size()));
    }

    // Only regular members named like a folder's PGN files, in the order stored, whatever their names.
    void archive_members_in_stored_order()
    {
        // The order is not alphabetical, so sorting would show. The upper-case .PGN counts, ".pgn"
        // with nothing before the dot does not, and the empty member has to come out as a stream
        // of no bytes.
        const std::vector<Member> members{{"b.pgn", "b"},   {"notes.txt", "n"}, {"a/z.PGN", "z"},
                                          {"A.pgn", "A"},   {".pgn", "dot"},    {"a.pgn", "a"},
                                          {"empty.pgn", ""}};
        const std::vector<std::pair<std::string, std::string>> expected{
            {"b.pgn", "b"}, {"a/z.PGN", "z"}, {"A.pgn", "A"}, {"a.pgn", "a"}, {"empty.pgn", ""}};
        const struct {
            const char *name, *format, *filter;
        } archives[] = {{"m.zip", "zip", "none"}, {"m.7z", "7zip", "none"}, {"m.tar.gz", "ustar", "gzip"}};
        for (const auto &kind : archives) {
            const fs::path path = write(kind.name, make_archive(members, kind.format, kind.filter));
            const Reading reading = read_all(path);
            QVERIFY2(reading.opened, reading.error.c_str());
            QVERIFY(reading.damage.empty());
            // A failed QCOMPARE returns from the test, so the indexing below stays within both
            // lists.
            QCOMPARE(reading.streams.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                QCOMPARE(text(reading.streams[i].name), text(std::string(kind.name) + "/" + expected[i].first));
                QCOMPARE(text(reading.streams[i].bytes), text(expected[i].second));
            }
        }
    }

    // Corrupt data or a checksum that does not match: the file fails, named with the member. The data handed out
    // before could be garbage, so the failure, not a damage line, tells it.
    void failed_check_spoils_the_file()
    {
        const std::string pgn = many_games(5000);
        const std::vector<Member> two{{"a.pgn", pgn}, {"b.pgn", pgn}};
        const std::string gzip = compressed(pgn, "gzip");
        const std::string tar_gz = make_archive(two, "ustar", "gzip");
        const std::string stored = make_archive(two, "zip", "none", "zip:compression=store");
        // The message for a check that fails only at the very end, after all of the PGN has been
        // handed out.
        const std::string whole = ": read " + std::to_string(pgn.size()) + " bytes of PGN, then: ";
        // A gzip file ends in a four-byte checksum and a four-byte length: size - 8 and size - 6
        // hit the checksum, size - 2 the length. In the stored zip the two equal members take
        // about half each, so a quarter of the way in lies in the data of a.pgn, which stays
        // readable and fails only its CRC. Where compressed data itself is hit, the count reached
        // is not fixed, and just the name is expected.
        const struct {
            const char *name;
            std::string bytes;
            std::size_t at;  // the byte changed
            std::string failure;
        } inputs[] = {
            {"crc.gz", gzip, gzip.size() - 8, "crc.gz" + whole + "gzip data is corrupt: incorrect data check"},
            {"length.gz", gzip, gzip.size() - 2, "length.gz" + whole + "gzip data is corrupt: incorrect length check"},
            {"middle.gz", gzip, gzip.size() / 2, "middle.gz: "},
            {"trailer.tar.gz", tar_gz, tar_gz.size() - 6, "trailer.tar.gz: its members read, then: gzip data is "
                                                          "corrupt: incorrect data check"},
            {"stored.zip", stored, stored.size() / 4, "stored.zip/a.pgn" + whole + "ZIP bad CRC"},
            {"deflated.zip", make_archive(two, "zip"), 3000, "deflated.zip/a.pgn: "},
            {"block.bz2", compressed(pgn, "bzip2"), 3000, "block.bz2: "},
            {"block.xz", compressed(pgn, "xz"), 3000, "block.xz: "},
            {"block.lz4", compressed(pgn, "lz4"), 3000, "block.lz4: "},
            {"block.7z", make_archive(two, "7zip"), 3000, "block.7z/a.pgn: "},
        };
        for (const auto &input : inputs) {
            std::string bytes = input.bytes;
            // XOR with a value other than zero changes the byte whatever it was: 0x00 becomes
            // 0x55, and 0x55 becomes 0x00.
            bytes[input.at] = char(bytes[input.at] ^ 0x55);
            const fs::path path = write(input.name, bytes);
            const Reading reading = read_all(path);
            // The open still succeeds, since the corruption is met only while reading.
            QVERIFY2(reading.opened, input.name);
            // rfind() from position 0 asks whether the failure starts with the expected text; what
            // follows it is left open.
            QVERIFY2(reading.failure.rfind(input.failure, 0) == 0, (input.name + (": " + reading.failure)).c_str());
            QVERIFY2(reading.damage.empty(), input.name);
        }
    }

    // Gzip as gzip writes it: members one after another are one stream; bytes after the last member are ignored.
    void gzip_members_follow_one_another()
    {
        // The second member starts again at game 0, so decoding only one of the two, or swapping
        // them, would not give first + second.
        const std::string first = many_games(3000), second = many_games(10);
        const std::string joined = compressed(first, "gzip") + compressed(second, "gzip");
        for (const auto &[name, bytes] : {std::pair<std::string, std::string>{"joined.gz", joined},
                                          {"padded.gz", joined + std::string(512, '\0')}}) {
            const Reading reading = read_all(write(name, bytes));
            QVERIFY2(reading.opened && reading.failure.empty(), reading.failure.c_str());
            QVERIFY(reading.damage.empty());
            QCOMPARE(reading.streams.size(), std::size_t(1));
            QVERIFY(reading.streams[0].bytes == first + second);
        }
    }

    // A download cut short: the bytes handed out are the start of the PGN, and the damage says how many.
    void cut_stream_keeps_what_came_before()
    {
        const std::vector<Member> one{{"games.pgn", games}};
        const struct {
            const char *name;
            std::string bytes;
        } inputs[] = {
            {"cut.gz", compressed(games, "gzip")},      {"cut.bz2", compressed(games, "bzip2")},
            {"cut.xz", compressed(games, "xz")},        {"cut.zst", compressed(games, "zstd")},
            {"cut.zip", make_archive(one, "zip")},           {"cut.7z", make_archive(one, "7zip")},
            {"cut.tar.gz", make_archive(one, "ustar", "gzip")},
        };
        for (const auto &input : inputs) {
            // Half a zip has lost its central directory and half a 7z its header, as both stand at
            // the end of the file. That is why these two are exempt from the check below that a
            // good part of the games was kept; cut.tar.gz has the extension .gz and is not exempt.
            const fs::path path = write(input.name, input.bytes.substr(0, input.bytes.size() / 2));
            const Reading reading = read_all(path);
            QVERIFY2(reading.opened, input.name);
            QVERIFY2(!reading.damage.empty(), input.name);
            std::string got;
            for (const Stream &stream : reading.streams)
                got += stream.bytes;
            // Asks whether got is a prefix of the games. An empty got passes, and one longer than
            // the games fails.
            QVERIFY2(games.compare(0, got.size(), got) == 0, input.name);
            const StreamDamage &last = reading.damage.back();
            // Only the start is compared, because in an archive the damage may carry the member's
            // name after the file's.
            QVERIFY2(last.name.rfind(input.name, 0) == 0, last.name.c_str());
            // The damage has to state exactly as many bytes as were handed out, or 0 when there
            // was no stream at all.
            QVERIFY2(last.what.rfind("read " + std::to_string(reading.streams.empty() ? 0 : got.size()) +
                                         " bytes of PGN, then: ", 0) == 0,
                     last.what.c_str());
            // A bare stream keeps more than nothing: half its bytes hold a good part of the games.
            if (fs::path(input.name).extension() != ".zip" && fs::path(input.name).extension() != ".7z")
                QVERIFY2(read_all(path).streams.at(0).bytes.size() > games.size() / 4, input.name);
        }
    }

    void locked_and_unknown_members_are_named_and_skipped()
    {
        // The two unreadable members stand between readable ones, so z.pgn shows that reading goes
        // on after each of them.
        const std::vector<Member> members{{"a.pgn", "1. e4 *\n"}, {"locked.pgn", "1. d4 *\n"},
                                          {"odd.pgn", "1. c4 *\n"}, {"z.pgn", "1. Nf3 *\n"}};
        const std::string zip = make_archive(members, "zip", "none", "zip:compression=store");
        // The headers are changed before any compression, since their signatures and names can be
        // searched for only in the bare zip.
        const std::string marked = with_zip_encryption_flag(with_unknown_zip_method(zip, "odd.pgn"), "locked.pgn");
        // Compressed around, the zip is read as a stream, and the same members are named and skipped.
        for (const auto &[name, bytes] : {std::pair<std::string, std::string>{"mixed.zip", marked},
                                          {"mixed.zip.gz", compressed(marked, "gzip")},
                                          {"mixed.zip.xz", compressed(marked, "xz")}}) {
            const Reading reading = read_all(write(name, bytes));
            QVERIFY(reading.opened);
            QStringList read;
            for (const Stream &stream : reading.streams)
                read << text(stream.name + " " + stream.bytes);
            // An unreadable member still appears as a stream, with no bytes, hence the entries
            // that end in a space. The parentheses keep the commas inside the braces from
            // splitting the macro's arguments.
            QCOMPARE(read, (QStringList{text(name + "/a.pgn 1. e4 *\n"), text(name + "/locked.pgn "),
                                        text(name + "/odd.pgn "), text(name + "/z.pgn 1. Nf3 *\n")}));
            QCOMPARE(reading.damage.size(), std::size_t(2));
            QCOMPARE(text(reading.damage[0].name), text(name + "/locked.pgn"));
            QCOMPARE(text(reading.damage[1].name), text(name + "/odd.pgn"));
            for (const StreamDamage &damage : reading.damage)
                QVERIFY2(damage.what.rfind("read 0 bytes of PGN, then: ", 0) == 0, damage.what.c_str());
        }
    }

    void archive_without_pgn_member_is_refused()
    {
        // The members hold valid PGN text, so it is their names that rule them out; .pgn in the
        // middle of a name does not count. The tar without members must still be recognized as an
        // archive, to get this message and not the one for text that is no PGN.
        const struct {
            const char *name;
            std::string bytes;
        } inputs[] = {
            {"notes.zip", make_archive({{"notes.txt", "1. e4 *"}, {"x.pgn.txt", "1. e4 *"}}, "zip")},
            {"nothing.tar", make_archive({}, "ustar")},
        };
        for (const auto &input : inputs) {
            const Reading reading = read_all(write(input.name, input.bytes));
            QVERIFY(!reading.opened);
            QCOMPARE(text(reading.error), text(std::string("no .pgn file found inside the archive: ") + input.name));
        }
    }

    // PGN that one of libarchive's text formats would take for itself (an mtree list: a token a line, no tags) is
    // read as PGN, also compressed; text that is not PGN is refused by name.
    void text_is_pgn_or_named()
    {
        // One token a line and no tags, the shape that resembles an mtree list. Compressed, the
        // same bytes must come out as one stream named after the file, not as members of an
        // archive.
        const std::string tokens = "1.\ne4\ne5\n2.\nNf3\nNc6\n*\n";
        for (const auto &[name, bytes] : {std::pair<std::string, std::string>{"tokens.pgn", tokens},
                                          {"tokens.pgn.zst", fixtures::compressed(tokens, "zstd")}}) {
            const Reading reading = read_all(write(name, bytes));
            QVERIFY2(reading.opened, reading.error.c_str());
            QCOMPARE(reading.streams.size(), std::size_t(1));
            QCOMPARE(text(reading.streams[0].name), text(name));
            QCOMPARE(text(reading.streams[0].bytes), text(tokens));
        }
        const Reading csv = read_all(write("t.csv", "a,b\n1,2\n"));
        QVERIFY(!csv.opened);
        QCOMPARE(text(csv.error), QStringLiteral("does not look like PGN: t.csv"));
    }

    // What was listed may be gone, or be a FIFO, by the time it is opened: neither waits, and each is named.
    void a_listed_file_replaced_or_gone()
    {
        const fs::path fifo = fs::path(temp.path().toStdString()) / "fifo.pgn";
        QCOMPARE(::mkfifo(fifo.c_str(), 0644), 0);
        InputFile file;
        file.path = fifo;
        file.name = "fifo.pgn";
        // Opened on another thread so that a wait can be noticed. The lambda refers to file, which
        // is not changed until get() has returned the result.
        std::future<std::string> opening = std::async(std::launch::async, [&file] {
            PgnSource source;
            std::string error;
            return source.open(file, error) ? std::string("opened") : error;
        });
        // Twenty seconds is a limit, not a delay: wait_for() returns as soon as the open does. If
        // it is stuck, a writer must be opened before QFAIL returns, because the destructor of a
        // future from std::async waits for its thread.
        if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ::close(::open(fifo.c_str(), O_WRONLY));  // lets the open go on, so that the test can end
            QFAIL("the open of a FIFO waits for a writer");
        }
        QCOMPARE(text(opening.get()),
                 QStringLiteral("the input file is no longer a regular file (a FIFO or a device took its place): "
                                "fifo.pgn"));
        std::string error;
        // The check over a list of inputs must come to the same verdict on its own, with the FIFO
        // still in place.
        QVERIFY(!check_inputs_readable({file}, error));
        QVERIFY2(error.find("no longer a regular file") != std::string::npos, error.c_str());

        // Written and then removed, so the path lies in an existing folder and only the file is
        // missing.
        file.path = write("gone.pgn", "1. e4 *\n");
        file.name = "gone.pgn";
        fs::remove(file.path);
        PgnSource source;
        QVERIFY(!source.open(file, error));
        // error still held the FIFO's message, so an exact match also shows that open() replaces
        // the text and does not add to it.
        QCOMPARE(text(error), QStringLiteral("the input file vanished before it was read: gone.pgn"));
        QVERIFY(!check_inputs_readable({file}, error));
        QCOMPARE(text(error), QStringLiteral("the input file vanished before it was read: gone.pgn"));
    }

    // An empty file and an empty compressed stream are PGN with no game, not archives.
    void empty_inputs_are_empty_streams()
    {
        // The first file has no bytes at all; the other two hold a complete compressed stream
        // around nothing.
        for (const auto &[name, bytes] : {std::pair<std::string, std::string>{"empty.pgn", ""},
                                          {"empty.gz", compressed("", "gzip")},
                                          {"empty.zst", compressed("", "zstd")}}) {
            const Reading reading = read_all(write(name, bytes));
            QVERIFY2(reading.opened, reading.error.c_str());
            QVERIFY(reading.damage.empty());
            // One stream without bytes, not zero streams: a caller still gets the file's name from
            // next_stream() and stream_name().
            QCOMPARE(reading.streams.size(), std::size_t(1));
            QCOMPARE(text(reading.streams[0].name), text(name));
            QCOMPARE(text(reading.streams[0].bytes), QString());
        }
    }
};

QTEST_GUILESS_MAIN(TestPgnSource)
#include "test_pgn_source.moc"
