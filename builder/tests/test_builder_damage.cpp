// The builder executable on damaged input: a failed checksum fails the build and keeps the earlier book, archive
// members are read in the order stored, a folder of damaged compressed files is told as read one at a time, a
// comment left open over other games is told where it opened, and a folder that cannot be read is an error.
#include "archive_fixtures.h"
#include "builder_run.h"
#include "game_generator.h"

#include <QtTest>

#include <sstream>

#include <unistd.h>

namespace {

// Copies by the string's own length, so zero bytes inside compressed data survive.
QByteArray bytes(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

// Generated games, several chunks of them, with a game whose move is illegal after the first and the last block.
std::string games_with_faults(std::uint64_t seed, const std::string &fault)
{
    std::ostringstream out;
    for (int block = 0; block < 2; ++block) {
        zbook::gamegen::write_games(out, seed + std::uint64_t(block), 1500);
        out << "\n[Event \"fault\"]\n\n1. e4 e5 2. " << fault << " 1-0\n\n";
    }
    return out.str();
}

} // namespace

class TestBuilderDamage : public QObject {
    Q_OBJECT

private:
    // One folder shared by all the tests here and deleted with the object, so each test keeps to
    // file names of its own.
    QTemporaryDir temp;

    QString path(const QString &name) const { return temp.filePath(name); }

private slots:
    // Exit 1 naming the file or member; the earlier book stays and nothing else is left beside it.
    void failed_check_keeps_the_earlier_book()
    {
        using namespace zbook::fixtures;
        std::string pgn;
        for (int i = 0; i < 2000; ++i)
            pgn += "[Round \"" + std::to_string(i) + "\"]\n1. e4 e5 2. Nf3 Nc6 1-0\n\n";
        std::string gzip = compressed(pgn, "gzip");
        gzip[gzip.size() - 7] ^= 1;  // the CRC in its trailer
        std::string zip = make_archive({{"a.pgn", pgn}, {"b.pgn", pgn}}, "zip", "none", "zip:compression=store");
        zip[zip.size() / 2] ^= 1;  // inside b.pgn
        std::string bzip2 = compressed(pgn, "bzip2");
        bzip2[bzip2.size() / 2] ^= 1;
        const struct {
            QString name;
            QByteArray bytes;
            QString named;
        } inputs[] = {
            {"games.pgn.gz", bytes(gzip), "games.pgn.gz"},
            {"games.zip", bytes(zip), "games.zip/b.pgn"},
            {"games.pgn.bz2", bytes(bzip2), "games.pgn.bz2"},
        };
        QTemporaryDir out_dir;
        const QString book = out_dir.filePath("book.bin");
        write_file(book, "earlier book");
        for (const auto &input : inputs) {
            write_file(path(input.name), input.bytes);
            for (const char *threads : {"1", "2"}) {
                const Run run = run_builder({"--pgn", path(input.name), "--output", book, "--threads", threads});
                QCOMPARE(run.exit_code, 1);
                QVERIFY2(run.err.startsWith("Error: the input failed a check, so no book is written: " +
                                            path(input.named) + ": read "),
                         qPrintable(run.err));
            }
        }
        QCOMPARE(read_file(book), QByteArray("earlier book"));
        QCOMPARE(QDir(out_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"book.bin"});
    }

    // The same members stored in reverse: the same book, and problems named in the order stored.
    void members_are_read_in_the_order_stored()
    {
        using namespace zbook::fixtures;
        const std::vector<Member> members{{"a.pgn", "1. e4 e5 2. Ke3 1-0\n"}, {"b.pgn", "1. d4 d5 2. Kd3 0-1\n"},
                                          {"c.pgn", "1. e4 c5 1/2-1/2\n"}};
        const std::vector<Member> reversed(members.rbegin(), members.rend());
        write_file(path("order/named.zip"), bytes(make_archive(members, "zip")));
        const Run named = run_builder({"--pgn", path("order/named.zip"), "--output", path("order/named.bin"),
                                       "--min-count", "1"});
        QCOMPARE(named.exit_code, 0);
        for (const auto &[name, archive] : {std::pair<QString, std::string>{"stored.zip", make_archive(reversed, "zip")},
                                            {"stored.tar.gz", make_archive(reversed, "ustar", "gzip")}}) {
            write_file(path("order/" + name), bytes(archive));
            const Run run = run_builder({"--pgn", path("order/" + name), "--output", path("order/stored.bin"),
                                         "--min-count", "1"});
            QCOMPARE(run.exit_code, 0);
            QCOMPARE(read_file(path("order/stored.bin")), read_file(path("order/named.bin")));
            const QString member = path("order/" + name) + "/";
            QVERIFY2(run.out.contains("  damaged: " + member + "b.pgn:1: illegal move \"Kd3\"\n  damaged: " + member +
                                      "a.pgn:1: illegal move \"Ke3\"\n"),
                     qPrintable(run.out));
        }
    }

    // The compressed files of a folder, cut side by side by the threads, give the summary of one thread that reads
    // them in turn: the files read, the damaged streams and the first problems in the folder's order, and the
    // same book. A file that fails a check stops the build at the first such file, whichever is decoded first.
    void compressed_folder_is_told_as_read_one_at_a_time()
    {
        using namespace zbook::fixtures;
        const std::string cut = compressed(games_with_faults(3, "Kf3"), "gzip");
        write_file(path("months/a.pgn.zst"), bytes(compressed(games_with_faults(1, "Ke3"), "zstd")));
        write_file(path("months/b.pgn.gz"), bytes(cut.substr(0, cut.size() * 3 / 4)));
        write_file(path("months/c.pgn"), bytes("[Variant \"chess960\"]\n\n1. e4 *\n\n" + games_with_faults(5, "Kd3")));
        write_file(path("months/d.zip"), bytes(make_archive({{"x.pgn", games_with_faults(7, "Kc3")},
                                                             {"y.pgn", games_with_faults(9, "Kb3")}},
                                                            "zip")));
        const std::string xz = compressed(games_with_faults(11, "Ka3"), "xz");
        write_file(path("months/e.pgn.xz"), bytes(xz.substr(0, xz.size() / 8)));  // its cut met long before b's
        const QStringList common{"--pgn", path("months"), "--output", path("months.bin")};
        const Run one = run_builder(common + QStringList{"--threads", "1"});
        QVERIFY2(one.exit_code == 0, qPrintable(one.err));
        const QByteArray book = read_file(path("months.bin"));
        QVERIFY2(one.out.contains(QRegularExpression(
                     "\n  read: a.pgn.zst\n  read: b.pgn.gz\n  read: c.pgn\n  read: d.zip\n  read: e.pgn.xz\n"
                     "  damaged file: b.pgn.gz: read \\d+ bytes of PGN, then: truncated gzip input\n"
                     "  damaged file: e.pgn.xz: read \\d+ bytes of PGN, then: [^\n]+\n"
                     "  damaged: a.pgn.zst:\\d+: illegal move \"Ke3\"\n"
                     "  damaged: a.pgn.zst:\\d+: illegal move \"Ke3\"\n"
                     "  damaged: b.pgn.gz:\\d+: illegal move \"Kf3\"\n  skipped: c.pgn:1: variant \"chess960\" is not "
                     "standard chess\n  damaged: c.pgn:\\d+: illegal move \"Kd3\"\n  \\(\\d+ more not shown\\)\n")),
                 qPrintable(one.out));
        for (const QStringList &threads :
             {QStringList{"--threads", "6"}, QStringList{"--threads", "4", "--memory", "2"}}) {
            const Run run = run_builder(common + threads);
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QCOMPARE(told_of_input(run.out), told_of_input(one.out));
            QCOMPARE(read_file(path("months.bin")), book);
        }

        std::string gzip = compressed(games_with_faults(13, "Ke3"), "gzip");
        gzip[gzip.size() - 7] ^= 1;  // the CRC in its trailer
        std::string bzip2 = compressed(games_with_faults(15, "Ke3"), "bzip2");
        bzip2[bzip2.size() / 2] ^= 1;
        write_file(path("months/c1.pgn.gz"), bytes(gzip));
        write_file(path("months/c2.pgn.bz2"), bytes(bzip2));  // found corrupt long before c1 ends
        for (const char *threads : {"1", "6"}) {
            const Run run = run_builder(common + QStringList{"--threads", threads});
            QCOMPARE(run.exit_code, 1);
            QVERIFY2(run.err.startsWith("Error: the input failed a check, so no book is written: c1.pgn.gz: read "),
                     qPrintable(run.err));
            QCOMPARE(read_file(path("months.bin")), book);
        }
    }

    // A comment left open in the second game runs over the tags of the eighty games after it, more than a chunk
    // of a small budget holds, and closes in the last of them, whose moves go on as the second game's, up to one
    // illegal there. The summary names the line where the comment opened, not that move of another game, and
    // the book is the one of the second game written with those moves, whatever the threads and chunks.
    void comment_over_tag_lines_is_told_where_it_opened()
    {
        std::string swallowed;
        for (int i = 0; i < 80; ++i)
            swallowed += "[Event \"swallowed " + std::to_string(i) + "\"]\n[Site \"s\"]\n\n1. d4 d5 2. c4 c6 "
                         "3. Nc3 Nf6 4. Nf3 e6 5. Bg5 h6 6. Bh4 dxc4 7. e4 g5 8. Bg3 b5 1-0\n\n";
        const std::string first = "[Event \"first\"]\n\n1. e4 c5 2. Nf3 d6 1-0\n\n";
        const std::string last = "[Event \"last\"]\n\n1. c4 e5 1/2-1/2\n";
        write_file(path("open/games.pgn"),
                   bytes(first + "[Event \"second\"]\n\n1. e4 e5 2. Nf3 {left open\n\n" + swallowed +
                         "[Event \"closes it\"]\n\n1. d4 {a note} 2... Nc6 3. Bb5 a6 4. Ke3 Nf6 1-0\n\n" + last));
        write_file(path("open/twin.pgn"),
                   bytes(first + "[Event \"second\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ke3 Nf6 1-0\n\n" + last));
        const QStringList common{"--max-ply", "1000", "--min-count", "1"};
        const Run twin = run_builder(common + QStringList{"--pgn", path("open/twin.pgn"), "--output",
                                                          path("open/twin.bin")});
        QCOMPARE(twin.exit_code, 0);
        for (const QStringList &threads :
             {QStringList{"--threads", "1"}, QStringList{"--threads", "3", "--memory", "1"}}) {
            const Run run = run_builder(common + threads + QStringList{"--pgn", path("open/games.pgn"), "--output",
                                                                       path("open/games.bin")});
            QCOMPARE(run.exit_code, 0);
            QVERIFY2(run.out.contains("3 games: 2 recorded, 1 damaged, 0 skipped\n  damaged: " +
                                      path("open/games.pgn") + ":7: comment opened here runs over 161 tag lines; the "
                                      "games there are read as its text\nPositions: "),
                     qPrintable(run.out));
            QCOMPARE(read_file(path("open/games.bin")), read_file(path("open/twin.bin")));
        }
    }

    void unreadable_folder_inside_exits_1()
    {
        if (geteuid() == 0)
            QSKIP("root reads folders without read permission");
        // Two games with 1. e4 meet the default min-count of 2, so the readable file alone would
        // yield a book.
        write_file(path("shut/a.pgn"), "1. e4 1-0\n1. e4 1-0\n");
        write_file(path("shut/inner/b.pgn"), "1. d4 1-0\n");
        QVERIFY(QFile::setPermissions(path("shut/inner"), QFileDevice::Permissions()));
        const Run run = run_builder({"--pgn", path("shut"), "--output", path("shut.bin")});
        // Permissions come back before any check, because a failed check returns at once and the
        // temporary folder could then not be deleted.
        QFile::setPermissions(path("shut/inner"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, QStringLiteral("Error: cannot read the folder: inner\n"));
        QVERIFY(!QFile::exists(path("shut.bin")));
    }
};

QTEST_GUILESS_MAIN(TestBuilderDamage)
#include "test_builder_damage.moc"
