// merge on books written entry by entry: its weights (sums, positions past 65535 in each mode, --first, moves that
// cannot be kept), the files it refuses with nothing left behind, an output that is one of its books, and many
// books against a merge made in memory.
#include "tool/book_file.h"
#include "tool_fixtures.h"

#include <QtTest>

#include <map>
#include <random>

using namespace tool_fixtures;
using zbook::BookEntry;
using Books = std::vector<std::vector<BookEntry>>;

Q_DECLARE_METATYPE(std::vector<zbook::BookEntry>)
Q_DECLARE_METATYPE(Books)

namespace {

std::vector<BookEntry> read_entries(const std::string &path)
{
    zbook::tool::BookFile book(path);
    return book.entries({0, book.entry_count()});
}

bool same_entries(const std::vector<BookEntry> &a, const std::vector<BookEntry> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const BookEntry &x, const BookEntry &y) {
        return x.key == y.key && x.move == y.move && x.weight == y.weight;
    });
}

std::string entries_text(const std::vector<BookEntry> &entries)
{
    std::string text;
    for (const BookEntry &e : entries)
        text += QString::asprintf("%016llx %04x %u\n", static_cast<unsigned long long>(e.key), e.move, e.weight)
                    .toStdString();
    return text;
}

QStringList folder_entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
}

} // namespace

class TestToolMerge : public QObject {
    Q_OBJECT

    QTemporaryDir temp;

    // A fresh folder holding the books, book-1.bin on.
    QString write_books(const QString &name, const Books &books)
    {
        const QString folder = temp.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (std::size_t i = 0; i < books.size(); ++i)
            write_book(QString("%1/book-%2.bin").arg(folder).arg(i + 1).toStdString(), books[i]);
        return folder;
    }

    static std::vector<std::string> book_args(const QString &folder, std::size_t count)
    {
        std::vector<std::string> args{"merge"};
        for (std::size_t i = 1; i <= count; ++i)
            args.push_back(QString("%1/book-%2.bin").arg(folder).arg(i).toStdString());
        return args;
    }

private slots:
    void weights_data()
    {
        QTest::addColumn<Books>("books"); // each written as it stands
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<std::vector<BookEntry>>("merged"); // the weights, in any order: the book's is checked
        QTest::addColumn<QString>("note");                  // a line of the report, or empty

        QTest::newRow("equal moves added, the others kept")
            << Books{in_book_order({entry("", "e4", 3), entry("", "d4", 1), entry("e4", "e5", 4)}),
                     in_book_order({entry("", "e4", 2), entry("", "c4", 5), entry("d4", "d5", 9)})}
            << QStringList{}
            << std::vector<BookEntry>{entry("", "e4", 5), entry("", "c4", 5), entry("", "d4", 1), entry("e4", "e5", 4),
                                      entry("d4", "d5", 9)}
            << "written:   %1, 5 entries in 3 positions";
        QTest::newRow("a move twice in one book, moves out of weight order")
            << Books{{entry("", "d4", 1), entry("", "e4", 2), entry("", "d4", 4)}} << QStringList{}
            << std::vector<BookEntry>{entry("", "d4", 5), entry("", "e4", 2)} << "";

        // The start position's sums pass 65535 and are scaled; the position after 1. e4 adds up to 60001 and keeps
        // its sums, whatever the mode.
        const Books heavy{in_book_order({entry("", "e4", 60000), entry("", "d4", 30000), entry("e4", "e5", 40000)}),
                          in_book_order({entry("", "e4", 60000), entry("e4", "e5", 20000), entry("e4", "c5", 1)})};
        // The builder's rule, with 120000 the largest: (2 x 30000 x 65535 + 120000) / (2 x 120000) = 16384.25.
        QTest::newRow("past 65535: linear65535, the default")
            << heavy << QStringList{}
            << std::vector<BookEntry>{entry("", "e4", 65535), entry("", "d4", 16384), entry("e4", "e5", 60000),
                                      entry("e4", "c5", 1)}
            << "scaled:    1 position whose weights added up past 65535, by linear65535";
        QTest::newRow("past 65535: cap") << heavy << QStringList{"--normalize", "cap"}
                                         << std::vector<BookEntry>{entry("", "e4", 65535), entry("", "d4", 30000),
                                                                   entry("e4", "e5", 60000), entry("e4", "c5", 1)}
                                         << "scaled:    1 position whose weights added up past 65535, by cap";
        QTest::newRow("65535 itself is no overflow under none")
            << Books{{entry("", "e4", 65000)}, {entry("", "e4", 535)}} << QStringList{"--normalize", "none"}
            << std::vector<BookEntry>{entry("", "e4", 65535)} << "";

        QTest::newRow("--first: each position from the first book holding it")
            << Books{{entry("", "e4", 3)},
                     in_book_order({entry("", "e4", 2), entry("", "c4", 5), entry("e4", "e5", 4)}),
                     {entry("e4", "c5", 7)}}
            << QStringList{"--first"} << std::vector<BookEntry>{entry("", "e4", 3), entry("e4", "e5", 4)}
            << "first:     3 entries of positions an earlier book holds left out";

        // Weight 0 and impossible codes would make the book unsound; a 0 added to a weight is just the weight.
        QTest::newRow("weights adding up to 0 and impossible codes left out")
            << Books{in_book_order({entry("", "e4", 0), entry("", "d4", 0), BookEntry{entry("", "e4").key, 0, 5}}),
                     {entry("", "e4", 0), entry("", "d4", 2)}}
            << QStringList{} << std::vector<BookEntry>{entry("", "d4", 2)}
            << "left out:  1 move of weight 0, 1 entry of move codes no position could have";
        QTest::newRow("an empty book") << Books{{}, {entry("", "e4", 1), entry("", "d4", 2)}} << QStringList{}
                                       << std::vector<BookEntry>{entry("", "d4", 2), entry("", "e4", 1)} << "";
        QTest::newRow("only empty books")
            << Books{{}, {}} << QStringList{} << std::vector<BookEntry>{} << "written:   %1, 0 entries in 0 positions";
    }

    void weights()
    {
        QFETCH(Books, books);
        QFETCH(QStringList, options);
        QFETCH(std::vector<BookEntry>, merged);
        QFETCH(QString, note);
        const QString folder = write_books("weights", books);
        const std::string output = (folder + "/merged.bin").toStdString();
        std::vector<std::string> args = book_args(folder, books.size());
        args.insert(args.end(), {"--output", output});
        for (const QString &option : options)
            args.push_back(option.toStdString());

        const ToolRun run = run_tool(args);
        QCOMPARE(run.err, std::string());
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(entries_text(read_entries(output)), entries_text(in_book_order(merged)));
        if (!note.isEmpty())
            QVERIFY2(QString::fromStdString(run.out).contains(QString(note).replace("%1", output.c_str()) + "\n"),
                     run.out.c_str());
        const ToolRun verified = run_tool({"verify", output});
        QVERIFY2(verified.exit_code == 0, verified.out.c_str());
    }

    // Each refusal names its cause, exits 1 and leaves the folder as it was: the earlier output whole, no
    // temporary file.
    void refusals_data()
    {
        QTest::addColumn<Books>("books");
        QTest::addColumn<QByteArray>("second"); // the second book's bytes, when not of books
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error"); // a pattern; %1 is the folder

        const std::vector<BookEntry> good = line_of_moves();
        QByteArray pgn("[Event \"?\"]\n\n1. e4 e5 2. Nf3 Nc6 *\n");
        pgn.append(48 - pgn.size(), '\n'); // a whole number of entries, so that it is judged as text
        QTest::newRow("not a book")
            << Books{good, {}} << pgn << QStringList{}
            << "^Error: not a Polyglot book: %1/book-2\\.bin \\(it is text, not 16-byte entries\\)\n$";
        std::vector<BookEntry> unsorted = good;
        std::swap(unsorted[2], unsorted[3]);
        QTest::newRow("keys out of order")
            << Books{good, unsorted} << QByteArray() << QStringList{}
            << "^Error: %1/book-2\\.bin is not sorted by key: the key of entry 3, [0-9a-f]{16}, is below the key "
               "before it, [0-9a-f]{16}; .*\n$";
        QTest::newRow("missing") << Books{good} << QByteArray() << QStringList{}
                                 << "^Error: %1/book-2\\.bin: no such file\n$";
        QTest::newRow("past 65535 with none")
            << Books{{entry("", "e4", 60000)}, {entry("", "d4", 1), entry("", "e4", 60000)}} << QByteArray()
            << QStringList{"--normalize", "none"}
            << "^Error: no book written: the weights of move e2e4 in position 463b96181691fc9c add up to 120000, "
               "above 65535, .*\n$";
    }

    void refusals()
    {
        QFETCH(Books, books);
        QFETCH(QByteArray, second);
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        const QString folder = write_books("refusals", books);
        if (!second.isEmpty()) {
            QFile file(folder + "/book-2.bin");
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(second) == second.size());
        }
        const QString output = folder + "/merged.bin";
        {
            QFile file(output);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("an earlier book") == 15);
        }
        const QStringList before = folder_entries(folder);
        std::vector<std::string> args = book_args(folder, 2);
        args.insert(args.end(), {"--output", output.toStdString()});
        for (const QString &option : options)
            args.push_back(option.toStdString());

        const ToolRun run = run_tool(args);
        QCOMPARE(run.exit_code, 1);
        const QRegularExpression expected(error.replace("%1", QRegularExpression::escape(folder)));
        QVERIFY2(expected.match(QString::fromStdString(run.err)).hasMatch(), run.err.c_str());
        QCOMPARE(run.out, std::string());
        QCOMPARE(folder_entries(folder), before);
        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("an earlier book"));
    }

    void an_output_that_cannot_be_written()
    {
        const QString folder = write_books("outputs", {line_of_moves()});
        QDir(folder).mkdir("a-folder");
        const std::string book = (folder + "/book-1.bin").toStdString();
        const ToolRun into_folder = run_tool({"merge", book, "--output", (folder + "/a-folder").toStdString()});
        QCOMPARE(into_folder.exit_code, 1);
        QCOMPARE(into_folder.err, "Error: cannot write " + folder.toStdString() + "/a-folder: it is a folder\n");
        const ToolRun nowhere = run_tool({"merge", book, "--output", (folder + "/missing/merged.bin").toStdString()});
        QCOMPARE(nowhere.exit_code, 1);
        QVERIFY2(nowhere.err.rfind("Error: cannot create a file in the output's folder: ", 0) == 0,
                 nowhere.err.c_str());
        QCOMPARE(folder_entries(folder), QStringList({"a-folder", "book-1.bin"}));
    }

    // The output replaces a book it was merged from only once whole, so that the book is read to its end.
    void the_output_may_be_a_book_read()
    {
        const std::vector<BookEntry> first = line_of_moves();
        std::vector<BookEntry> second = first;
        for (BookEntry &e : second)
            e.weight = 10;
        const QString folder = write_books("in-place", {first, second});
        const std::string book = (folder + "/book-1.bin").toStdString();
        const ToolRun run = run_tool({"merge", book, (folder + "/book-2.bin").toStdString(), "--output", book});
        QVERIFY2(run.exit_code == 0, run.err.c_str());
        std::vector<BookEntry> summed = first;
        for (BookEntry &e : summed)
            e.weight = std::uint16_t(e.weight + 10);
        QVERIFY(same_entries(read_entries(book), in_book_order(summed)));
        QVERIFY(same_entries(read_entries((folder + "/book-2.bin").toStdString()), second));
        QCOMPARE(folder_entries(folder), QStringList({"book-1.bin", "book-2.bin"}));
    }

    // Other makers put their own things into the learn field; the merge's entries have 0 there, as the builder's.
    void learn_fields_are_zero()
    {
        const std::vector<BookEntry> entries = line_of_moves();
        std::string bytes;
        zbook::append_entries(bytes, entries);
        const std::string written = bytes;
        for (std::size_t at = 12; at < bytes.size(); at += 16)
            bytes.replace(at, 4, "\x12\x34\x56\x78");
        const QString folder = write_books("learn", {});
        std::ofstream(QString(folder + "/book-1.bin").toStdString(), std::ios::binary) << bytes;
        const std::string output = (folder + "/merged.bin").toStdString();
        QVERIFY(run_tool({"merge", (folder + "/book-1.bin").toStdString(), "--output", output}).exit_code == 0);
        std::ifstream in(output, std::ios::binary);
        QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), written);
    }

    // What a killed merge left is removed by the next merge to the same book, and only that.
    void a_killed_merge_is_cleaned_up_by_the_next()
    {
        const QString folder = write_books("killed", {line_of_moves()});
        for (const QString name : {"merged.bin.part-0000007b", "merged.bin.part-12x", "other.bin.part-0000007b"}) {
            QFile file(folder + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("left") == 4);
        }
        const std::string output = (folder + "/merged.bin").toStdString();
        const ToolRun run = run_tool({"merge", (folder + "/book-1.bin").toStdString(), "--output", output});
        QVERIFY2(run.exit_code == 0, run.err.c_str());
        QCOMPARE(folder_entries(folder),
                 QStringList({"book-1.bin", "merged.bin", "merged.bin.part-12x", "other.bin.part-0000007b"}));
    }

    // Many books whose positions overlap, each longer than its share of the read-ahead, so that positions run
    // across the blocks read: the same as sums made in memory, with --first and without.
    void many_books_against_sums_in_memory()
    {
        constexpr int kBooks = 150, kEntries = 8000, kKeys = 3000;
        const std::vector<std::uint16_t> moves{code("e2e4"), code("d2d4"), code("g1f3"),  code("c2c4"),
                                               code("b1c3"), code("g2g3"), code("e7e8q"), code("b2b4")};
        std::mt19937_64 random(11);
        std::vector<std::uint64_t> keys(kKeys);
        for (std::uint64_t &key : keys)
            key = random();
        Books books(kBooks);
        std::map<std::pair<std::uint64_t, std::uint16_t>, std::uint64_t> all, first;
        std::map<std::uint64_t, std::size_t> first_book; // of each key
        for (std::size_t b = 0; b < books.size(); ++b) {
            for (int i = 0; i < kEntries; ++i) {
                const BookEntry e{keys[random() % kKeys], moves[random() % moves.size()],
                                  std::uint16_t(1 + random() % 200)};
                books[b].push_back(e);
                all[{e.key, e.move}] += e.weight;
                if (first_book.emplace(e.key, b).first->second == b)
                    first[{e.key, e.move}] += e.weight;
            }
            std::sort(books[b].begin(), books[b].end(),
                      [](const BookEntry &x, const BookEntry &y) { return x.key < y.key; });
        }
        const QString folder = write_books("many", books);
        for (const bool first_only : {false, true}) {
            std::vector<BookEntry> expected;
            for (const auto &[pair, weight] : first_only ? first : all) {
                QVERIFY(weight <= 65535);
                expected.push_back({pair.first, pair.second, std::uint16_t(weight)});
            }
            const std::string output = (folder + "/merged.bin").toStdString();
            std::vector<std::string> args = book_args(folder, books.size());
            args.insert(args.end(), {"--output", output});
            if (first_only)
                args.push_back("--first");
            const ToolRun run = run_tool(args);
            QVERIFY2(run.exit_code == 0, run.err.c_str());
            QVERIFY(same_entries(read_entries(output), in_book_order(expected)));
        }
    }

private:
    // A line of moves from the start, one entry a position, in key order.
    static std::vector<BookEntry> line_of_moves()
    {
        std::vector<BookEntry> entries;
        std::string played;
        for (const std::string move : {"e4", "e5", "Nf3", "Nc6", "Bb5", "a6"}) {
            entries.push_back(entry(played, move, 3));
            played += " " + move;
        }
        std::sort(entries.begin(), entries.end(), zbook::before_in_book);
        return entries;
    }
};

QTEST_APPLESS_MAIN(TestToolMerge)
#include "test_tool_merge.moc"
