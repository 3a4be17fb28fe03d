// The book tool on books written entry by entry: each defect verify knows, found at its entry; what is not a
// defect (moves of equal weight in any order, unreachable entries); info's account of the order; and the search
// in the file against a plain search in memory.
#include "tool/book_file.h"
#include "tool_fixtures.h"

#include "chess/polyglot.h"

#include <QtTest>

#include <random>

using namespace tool_fixtures;
using zbook::BookEntry;

// Makes a vector of book entries a Qt metatype, so that addColumn and QFETCH can carry a whole
// book in one data column. The macro has to stand at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(std::vector<zbook::BookEntry>)

namespace {

// Since no walk from the start position meets this key, a move stored under it can be judged by
// its bits alone, not by legality. That lets the rows below part impossible codes from illegal
// moves.
constexpr std::uint64_t ELSEWHERE = 0x0123456789abcdefULL;  // a key no position of these books has

// Six plies, after which f1 and g1 are empty and White may castle short. The castling row counts
// on this length: 6 positions on the way, the one where White castles and the one after it make 8.
const std::string CASTLING_READY = "e4 e5 Nf3 Nc6 Bc4 Bc5";

// Every position of the line, each with the line's next move.
std::vector<BookEntry> line_entries(const std::string &line)
{
    // The text in played is what was played before the current token, as the loop appends a token
    // only after its entry is made. For "e4 e5" the entries are ("", e4) and (" e4", e5), so entry
    // has to accept a leading blank.
    std::vector<BookEntry> entries;
    std::istringstream tokens(line);
    std::string played;
    for (std::string token; tokens >> token; played += " " + token)
        entries.push_back(entry(played, token));
    return entries;
}

// Takes the first vector by value, so the caller's stays as it was and the copy is the one
// extended and returned. The order is a's entries, then b's; sorting is left to the caller.
std::vector<BookEntry> operator+(std::vector<BookEntry> a, const std::vector<BookEntry> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The entry indexes of the defect lines verify shows.
QList<int> shown_entries(const std::string &out)
{
    // Reads the indexes back from the printed text in the order shown, repeats kept, so the size
    // of the list is the number of defect lines. MultilineOption lets the caret match at the start
    // of each line, not just of the whole output.
    QList<int> entries;
    static const QRegularExpression defect(QStringLiteral("^entry (\\d+)[ :]"), QRegularExpression::MultilineOption);
    for (auto it = defect.globalMatch(QString::fromStdString(out)); it.hasNext();)
        entries << it.next().captured(1).toInt();
    return entries;
}

} // namespace

// Qt Test calls the private slots one after another, and a slot named with _data at its end fills
// the table for the slot of the same name, which then runs once for each row. The tests share one
// temporary folder, and each writes its book before it reads it.
class TestToolChecks : public QObject {
    Q_OBJECT

    QTemporaryDir temp;
    // The folder and what is in it go when the test object is destroyed, so no test has to clean
    // up after itself.
    std::string path(const char *name) const { return temp.filePath(name).toStdString(); }

private slots:
    void verify_data()
    {
        // The test writes the vector without sorting it. A row about order gives its entries in
        // just the order it needs, and the other rows pass through sorted first.
        QTest::addColumn<std::vector<BookEntry>>("entries");  // written as they stand
        // Bytes appended after the last whole entry, for a file whose size is no multiple of 16.
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QString>("defects");  // the tally line, empty when sound
        QTest::addColumn<QList<int>>("at");    // the entries the shown defects name
        QTest::addColumn<QString>("walk");

        // A short name for the fixture's sort: key up, then weight down, then move code up.
        const auto sorted = in_book_order;
        // The start position holds two entries and the position after e4 one, which gives 2
        // positions and 3 entries. The position after d4 is reached too but holds no entry, so it
        // is not counted.
        QTest::newRow("our builder's order")
            << sorted({entry("", "e4", 3), entry("", "d4", 2), entry("e4", "e5", 1)}) << QByteArray() << QString()
            << QList<int>() << "from the start position, 2 positions and 3 entries reached; 0 entries unreachable";
        // A code is the from square times 64 plus the to square, with a1 as 0: e2e4 is 12 * 64 +
        // 28 = 796 and d2d4 is 11 * 64 + 27 = 731. So e4 before d4 breaks the order by move code,
        // and verify must not mind.
        QTest::newRow("equal weights in another move order")
            << std::vector<BookEntry>{entry("", "e4", 2), entry("", "d4", 2)} << QByteArray() << QString()
            << QList<int>() << "from the start position, 1 position and 2 entries reached; 0 entries unreachable";
        // Weight 1 stands before weight 5. Only info's order line speaks of this; for verify the
        // book is still sound.
        QTest::newRow("weights rising within a position")
            << std::vector<BookEntry>{entry("", "d4", 1), entry("", "e4", 5)} << QByteArray() << QString()
            << QList<int>() << "from the start position, 1 position and 2 entries reached; 0 entries unreachable";
        QTest::newRow("unreachable entries are no defect")
            << sorted({entry("", "e4"), {ELSEWHERE, code("e2e4"), 1}}) << QByteArray() << QString() << QList<int>()
            << "from the start position, 1 position and 1 entry reached; 1 entry unreachable";
        // A file of no bytes has to pass as a sound book rather than fail as unreadable.
        QTest::newRow("empty book") << std::vector<BookEntry>{} << QByteArray() << QString() << QList<int>()
                                    << "from the start position, 0 positions and 0 entries reached; 0 entries "
                                       "unreachable";

        // The two whole entries are 0 and 1, so the 7 bytes left over are reported as entry 2, the
        // index one past the last whole entry.
        QTest::newRow("size not a multiple of 16")
            << sorted({entry("", "e4"), entry("e4", "c5")}) << QByteArray(7, '\1') << "1 (partial entry: 1)"
            << QList<int>{2} << "from the start position, 2 positions and 2 entries reached; 0 entries unreachable";
        {
            // After the swap the larger key comes first, and the entry blamed is 1, the one whose
            // key is below the key before it. The walk looks positions up by key, so it is not
            // made here.
            std::vector<BookEntry> entries = sorted({entry("", "e4"), entry("e4", "c5")});
            std::swap(entries[0], entries[1]);
            QTest::newRow("keys out of order") << entries << QByteArray() << "1 (key out of order: 1)" << QList<int>{1}
                                               << "not made: searching the book needs its keys in order";
        }
        // The two e4 entries are not neighbours, so comparing each entry with the one before would
        // miss the repeat. The later one, entry 2, is named, and the weights 3, 2, 1 keep the
        // order from adding a defect of its own.
        QTest::newRow("the same move twice")
            << std::vector<BookEntry>{entry("", "e4", 3), entry("", "d4", 2), entry("", "e4", 1)} << QByteArray()
            << "1 (move twice: 1)" << QList<int>{2}
            << "from the start position, 1 position and 3 entries reached; 0 entries unreachable";
        // An entry of weight 0 is a defect, yet the walk still counts it among the entries
        // reached.
        QTest::newRow("weight 0") << std::vector<BookEntry>{entry("", "e4", 1), entry("", "d4", 0)} << QByteArray()
                                  << "1 (weight 0: 1)" << QList<int>{1}
                                  << "from the start position, 1 position and 2 entries reached; 0 entries "
                                     "unreachable";
        // Each a code no position has, but the last: a promotion, fine where no position is known.
        QTest::newRow("impossible move codes")
            << std::vector<BookEntry>{{ELSEWHERE, std::uint16_t(0x8000 | code("e2e4")), 6},
                                      {ELSEWHERE, std::uint16_t(code("e7e8") | 6 << 12), 5},
                                      {ELSEWHERE, code("a1a1"), 4},
                                      {ELSEWHERE, code("a1c4"), 3},
                                      {ELSEWHERE, code("g1f3q"), 2},
                                      {ELSEWHERE, code("e7e8q"), 1}}
            << QByteArray() << "5 (impossible move code: 5)" << QList<int>{0, 1, 2, 3, 4}
            << "from the start position, 0 positions and 0 entries reached; 6 entries unreachable";
        // The walk goes on through the castling, to the move after it.
        QTest::newRow("castling as the king's step")
            << sorted(line_entries(CASTLING_READY)
                      + std::vector<BookEntry>{{key_after(CASTLING_READY), code("e1g1"), 1},
                                               entry(CASTLING_READY + " O-O", "Nf6")})
            << QByteArray() << "1 (castling as the king's step: 1)" << QList<int>()
            << "from the start position, 8 positions and 8 entries reached; 0 entries unreachable";
        // Files count from a as 0, so offset 4 is the e file. The XOR puts that file into the key,
        // where key_after leaves it out because no black pawn can take on e3. The walk must find
        // the entry under this other key as well, hence 2 positions.
        QTest::newRow("en-passant file in the key where no pawn can take")
            << sorted({entry("", "e4"),
                       {key_after("e4") ^ zbook::polyglot::RANDOM64[zbook::polyglot::EN_PASSANT_OFFSET + 4],
                        code("e7e5"), 1}})
            << QByteArray() << "1 (en-passant file in the key: 1)" << QList<int>()
            << "from the start position, 2 positions and 2 entries reached; 0 entries unreachable";
        // A rook or queen could step from e2 to e5, so the code is possible in itself. It is
        // illegal only because a pawn stands on e2 in the start position.
        QTest::newRow("illegal move")
            << std::vector<BookEntry>{{key_after(""), code("e2e5"), 1}} << QByteArray() << "1 (illegal move: 1)"
            << QList<int>{0} << "from the start position, 1 position and 1 entry reached; 0 entries unreachable";
        // No position with White to move: the walk passes through White's moves to find Black's.
        QTest::newRow("book of Black's moves")
            << sorted({entry("e4", "c5"), {key_after("d4"), code("e2e4"), 1}}) << QByteArray() << "1 (illegal move: 1)"
            << QList<int>() << "from the start position, 2 positions and 2 entries reached; 0 entries unreachable";
    }

    void verify()
    {
        QFETCH(std::vector<BookEntry>, entries);
        QFETCH(QByteArray, tail);
        QFETCH(QString, defects);
        QFETCH(QList<int>, at);
        QFETCH(QString, walk);
        // The rows share one file name, so write_book has to replace the book of the row before.
        const std::string book = path("book.bin");
        write_book(book, entries, tail.toStdString());

        const ToolRun run = run_tool({"verify", book});
        QCOMPARE(run.err, std::string());
        // Exit code 1 means that defects were found, not that the run failed, which is why the
        // error stream must be empty in both cases.
        QCOMPARE(run.exit_code, defects.isEmpty() ? 0 : 1);
        QCOMPARE(line_of(run.out, "defects:"), defects);
        QCOMPARE(line_of(run.out, "sound:"), defects.isEmpty() ? QString("yes, no defect") : QString());
        QCOMPARE(line_of(run.out, "walk:"), walk);
        const QList<int> shown = shown_entries(run.out);
        // Rows that leave the list empty although they expect a defect do so where the entry's
        // index hangs on how the position keys happen to sort. For them just the number of lines
        // is checked.
        if (!at.isEmpty())
            QCOMPARE(shown, at);
        // The tally begins with its total, so "5 (impossible move code: 5)" gives 5. This holds
        // for rows of up to 20 defects, as verify prints no more lines than that; many_defects
        // covers larger numbers.
        QCOMPARE(shown.size(), int(defects.isEmpty() ? 0 : defects.section(' ', 0, 0).toInt()));
    }

    // The order line of info, and sound whatever the order of moves within a position.
    void info_order_data()
    {
        QTest::addColumn<std::vector<BookEntry>>("entries");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("sound");
        // The first three rows differ in order alone, and info must call each of them sound in the
        // same words.
        const QString yes = "yes (verify also checks each move against its position)";
        QTest::newRow("builder") << in_book_order({entry("", "e4", 2), entry("", "d4", 2), entry("e4", "e5", 1)})
                                 << "by key, then weight down, then move code up, as ZELKOR-Book-Builder writes" << yes;
        QTest::newRow("ties") << std::vector<BookEntry>{entry("", "e4", 2), entry("", "d4", 2)}
                              << "by key, then weight down; in 1 position moves of equal weight are not by move "
                                 "code up (as other makers leave them)"
                              << yes;
        QTest::newRow("rising") << std::vector<BookEntry>{entry("", "d4", 1), entry("", "e4", 5)}
                                << "by key; in 1 position the moves are not by weight down (readers take them in "
                                   "any order)"
                                << yes;
        // Three keys in rising order become first, third, second, so the one break is at entry 2,
        // where the second key follows the third.
        std::vector<BookEntry> swapped = in_book_order({entry("", "e4"), entry("e4", "c5"), entry("e4 c5", "Nf3")});
        std::swap(swapped[1], swapped[2]);
        QTest::newRow("keys") << swapped << "keys out of order at 1 entry, first at entry 2"
                              << "no: 1 (key out of order: 1) (verify lists them)";
    }

    void info_order()
    {
        QFETCH(std::vector<BookEntry>, entries);
        QFETCH(QString, order);
        QFETCH(QString, sound);
        const std::string book = path("info.bin");
        write_book(book, entries);
        const ToolRun run = run_tool({"info", book});
        // Unlike verify, info ends with 0 for a book with defects too: it describes the book and
        // does not judge it by its exit code.
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(line_of(run.out, "order:"), order);
        QCOMPARE(line_of(run.out, "sound:"), sound);
    }

    void info_counts()
    {
        const std::string book = path("counts.bin");
        // Three entries of 16 bytes and the 3 bytes of "abc" make 51. The weights 7, 65535 and 3
        // add up to 65545, more than 16 bits hold, so a sum kept in the type of a weight would
        // wrap to 9.
        write_book(book, in_book_order({entry("", "e4", 7), entry("", "d4", 65535), entry("e4", "e5", 3)}), "abc");
        const ToolRun run = run_tool({"info", book});
        QCOMPARE(line_of(run.out, "size:"), QString("51 bytes, 3 entries and 3 bytes more"));
        QCOMPARE(line_of(run.out, "positions:"), QString("2"));
        QCOMPARE(line_of(run.out, "weights:"), QString("largest 65535, sum 65545"));
        QCOMPARE(line_of(run.out, "sound:"), QString("no: 1 (partial entry: 1) (verify lists them)"));
    }

    // Past 20 defects verify shows the first 20 and counts the rest.
    void many_defects()
    {
        // The keys rise by one and are all different, so neither order nor repeated moves add
        // defects: weight 0 is the only one, once for each of the 25 entries.
        std::vector<BookEntry> entries;
        for (std::uint16_t i = 0; i < 25; ++i)
            entries.push_back({ELSEWHERE + i, code("e2e4"), 0});
        const std::string book = path("many.bin");
        write_book(book, entries);
        const ToolRun run = run_tool({"verify", book});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(shown_entries(run.out).size(), 20);
        QCOMPARE(line_of(run.out, "..."), QString("and 5 more"));
        QCOMPARE(line_of(run.out, "defects:"), QString("25 (weight 0: 25)"));
    }

    // Bytes that are no book, and books in order whose start position holds any codes at all: every command ends
    // with 0 or 1 and its output, never worse.
    void any_bytes()
    {
        // The fixed seed gives the same 40 books on each run, so a failure can be repeated.
        std::mt19937_64 random(11);
        for (int round = 0; round < 40; ++round) {
            std::vector<BookEntry> entries(random() % 300);
            // Odd rounds draw a key for each entry, even rounds put the whole lot under the start
            // position. Braces evaluate their parts from left to right, which keeps the sequence
            // of random values well defined.
            for (BookEntry &e : entries)
                e = {round % 2 ? random() : key_after(""), std::uint16_t(random()), std::uint16_t(random() % 3)};
            // Gives the start position at least one legal move among its random codes, so probe
            // and tree have something to follow.
            if (round % 2 == 0)
                entries.push_back(entry("", "e4"));
            const std::string book = path("any.bin");
            // Rounds 0 and 1 of each four are written unsorted, 2 and 3 in book order, which pairs
            // both kinds of key with both orders. The tail is 0 to 15 bytes long and so never
            // makes a whole entry.
            write_book(book, round % 4 < 2 ? entries : in_book_order(entries), std::string(random() % 16, 'x'));
            for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                     {"verify", book}, {"info", book}, {"probe", book, "--json"}, {"tree", book, "--depth", "3"}}) {
                const ToolRun run = run_tool(args);
                // Only verify may answer 1, its code for defects; for the other commands these
                // bytes have to end in 0.
                QVERIFY2(run.exit_code == 0 || (run.exit_code == 1 && args[0] == "verify"), args[0].c_str());
                QVERIFY(!run.out.empty());
                QCOMPARE(run.err, std::string());
            }
        }
    }

    // find() against std::equal_range, before a scan (guessing and bisecting in the file) and after (with the
    // index a scan leaves): runs of one key of every length around the index stride and the final read, keys at
    // both ends of their range, keys that are absent.
    void find_data()
    {
        // A run of one key averages about 64 entries, so 40 positions make a file of some 40 KB
        // and 8000 positions one of some 8 MB. Zero positions leave just the four tail bytes.
        QTest::addColumn<int>("positions");
        QTest::newRow("empty") << 0;
        QTest::newRow("one read") << 40;
        QTest::newRow("many reads") << 8000;
    }

    void find()
    {
        QFETCH(int, positions);
        std::mt19937_64 random(positions);
        static const int run_lengths[] = {1, 1, 1, 2, 3, 5, 63, 64, 65, 200, 300};
        std::vector<BookEntry> entries;
        std::vector<std::uint64_t> keys;
        for (int p = 0; p < positions; ++p) {
            // The first two keys are the smallest and the largest 64 bits can hold, where
            // arithmetic that guesses a place from the key is most likely to wrap or step outside
            // the file.
            const std::uint64_t key = p == 0 ? 0 : p == 1 ? ~std::uint64_t(0) : random();
            keys.push_back(key);
            const int length = run_lengths[random() % std::size(run_lengths)];
            // The entries of a run differ by move code and have equal weight, so the run is one
            // block under its key and its length is exactly what find has to return.
            for (int i = 0; i < length; ++i)
                entries.push_back({key, std::uint16_t(i), 1});
        }
        entries = in_book_order(entries);
        for (int i = 0; i < 200; ++i)
            keys.push_back(random());  // absent, almost surely
        const std::string path = temp.filePath("find.bin").toStdString();
        // The four bytes after the last entry check that find does not take them for one.
        write_book(path, entries, "tail");

        zbook::tool::BookFile book(path);
        for (int pass = 0; pass < 2; ++pass) {
            // The callback drops what it is given, since the scan is run for the index it leaves
            // in book. The second pass then asks for the same keys through that index.
            if (pass == 1)
                book.scan([](const std::vector<BookEntry> &, std::uint64_t) {});
            for (const std::uint64_t key : keys) {
                // Only keys are compared, so the move and weight of the probe entry do not matter.
                // For an absent key both ends are the place where it would be inserted, and find
                // has to return its empty range at that very place.
                const auto [low, high] =
                    std::equal_range(entries.begin(), entries.end(), BookEntry{key, 0, 0},
                                     [](const BookEntry &a, const BookEntry &b) { return a.key < b.key; });
                const zbook::tool::EntryRange found = book.find(key);
                QCOMPARE(found.first, std::uint64_t(low - entries.begin()));
                QCOMPARE(found.end, std::uint64_t(high - entries.begin()));
            }
        }
    }

    // Out of order, a search still ends, within the book.
    void find_in_a_shuffled_book()
    {
        std::mt19937_64 random(7);
        std::vector<BookEntry> entries(50000);
        for (BookEntry &e : entries)
            e = {random(), 1, 1};
        const std::string path = temp.filePath("shuffled.bin").toStdString();
        write_book(path, entries);
        zbook::tool::BookFile book(path);
        // Odd turns ask for a random key, even turns for one that is in the book. Bisecting
        // unsorted keys may miss even those, so only the bounds of the answer are checked, not
        // whether the key was found.
        for (int i = 0; i < 2000; ++i) {
            const zbook::tool::EntryRange found = book.find(i % 2 ? random() : entries[random() % entries.size()].key);
            QVERIFY(found.first <= found.end && found.end <= entries.size());
        }
    }
};

// No QCoreApplication is made, so a test added here cannot count on an event loop. The moc file is
// included below because the class with Q_OBJECT is declared in this source file.
QTEST_APPLESS_MAIN(TestToolChecks)
#include "test_tool_checks.moc"
