// From (key, move) totals to book entries: filter, normalisation, order, encoding and the atomic write.
#include "book/atomic_file.h"
#include "book/book_planner.h"

#include <QtTest>

#include <algorithm>
#include <fstream>

using namespace zbook;
namespace fs = std::filesystem;

namespace {

using Entries = QList<QList<qulonglong>>;  // rows of {key, move, weight}

struct Plan {
    Entries rows;
    std::size_t positions_seen = 0, positions = 0, over_65535 = 0, positions_over_65535 = 0;
    std::uint64_t largest_weight = 0;
};

// A pair's games and raw weight, as the planner weighs them.
struct Counted {
    std::uint64_t key;
    std::uint16_t move;
    std::uint64_t count;
    std::uint64_t weight;
};

// The pairs in book order through the planner, as the build feeds it.
Plan plan(std::vector<Counted> pairs, std::uint64_t min_count, Normalize mode)
{
    std::sort(pairs.begin(), pairs.end(), [](const Counted &a, const Counted &b) {
        return a.key != b.key ? a.key < b.key : a.move < b.move;
    });
    Plan out;
    BookPlanner planner(min_count, mode, [&](const std::vector<BookEntry> &entries) {
        for (const BookEntry &e : entries)
            out.rows.append({qulonglong(e.key), qulonglong(e.move), qulonglong(e.weight)});
    });
    for (const Counted &pair : pairs)
        planner.add_weighed(pair.key, pair.move, pair.count, pair.weight);
    planner.finish();
    out.positions_seen = planner.tally().positions_seen;
    out.positions = planner.tally().positions;
    out.over_65535 = planner.tally().over_65535;
    out.positions_over_65535 = planner.tally().positions_over_65535;
    out.largest_weight = planner.tally().largest_weight;

    // A planner appending to a vector, as a shard is made, gives the same entries and tally after what it held.
    std::vector<BookEntry> appended{{7, 7, 7}};
    BookPlanner into_vector(min_count, mode, appended);
    for (const Counted &pair : pairs)
        into_vector.add_weighed(pair.key, pair.move, pair.count, pair.weight);
    into_vector.finish();
    Entries appended_rows;
    for (const BookEntry &e : appended)
        appended_rows.append({qulonglong(e.key), qulonglong(e.move), qulonglong(e.weight)});
    QTest::qVerify(appended_rows == Entries{{7, 7, 7}} + out.rows, "appended_rows", "entries appended to a vector",
                   __FILE__, __LINE__);
    const BookTally &tally = into_vector.tally();
    QTest::qVerify(tally.positions_seen == out.positions_seen && tally.positions == out.positions
                       && tally.entries == std::size_t(out.rows.size()) && tally.over_65535 == out.over_65535
                       && tally.positions_over_65535 == out.positions_over_65535
                       && tally.largest_weight == out.largest_weight,
                   "tally", "the tally of a planner appending to a vector", __FILE__, __LINE__);
    return out;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

class TestBookPlan : public QObject {
    Q_OBJECT

private slots:
    void filter_and_order()
    {
        const std::vector<Counted> pairs{
            {0x20, 0x31C, 3, 4},  // kept
            {0x20, 0x2DB, 5, 4},  // same weight: lower move code first
            {0x20, 0x195, 9, 6},  // heaviest first, whatever its move code
            {0x20, 0x0AA, 1, 9},  // under min-count
            {0x20, 0x0BB, 7, 0},  // weight 0 is never written
            {0x10, 0x300, 2, 1},  // smaller key first
        };
        const Plan book = plan(pairs, 2, Normalize::Cap);
        QCOMPARE(book.rows, (Entries{{0x10, 0x300, 1}, {0x20, 0x195, 6}, {0x20, 0x2DB, 4}, {0x20, 0x31C, 4}}));
        QCOMPARE(book.positions, std::size_t(2));
        QCOMPARE(book.positions_seen, std::size_t(2));
    }

    // What cap changed is counted by entries and by positions, so that the summary can tell of it.
    void cap()
    {
        Plan book = plan({{1, 1, 1, 65535}, {1, 2, 1, 65536}, {1, 3, 1, 1000000}}, 1, Normalize::Cap);
        QCOMPARE(book.rows, (Entries{{1, 1, 65535}, {1, 2, 65535}, {1, 3, 65535}}));
        QCOMPARE(book.over_65535, std::size_t(2));
        QCOMPARE(book.positions_over_65535, std::size_t(1));

        // A position between two capped ones, and pairs that are not kept, count for nothing.
        book = plan({{1, 1, 2, 70000}, {2, 1, 2, 5}, {3, 1, 2, 80000}, {3, 2, 2, 90000}, {4, 1, 1, 99999}}, 2,
                    Normalize::Cap);
        QCOMPARE(book.over_65535, std::size_t(3));
        QCOMPARE(book.positions_over_65535, std::size_t(2));

        // linear65535 scales every position, so nothing is capped.
        book = plan({{1, 1, 2, 70000}, {1, 2, 2, 5}}, 2, Normalize::Linear65535);
        QCOMPARE(book.over_65535, std::size_t(0));
    }

    // weight = floor((2 x raw x 65535 + M) / (2 x M)), at least 1, with M the position's largest kept weight.
    void linear65535()
    {
        const Plan book = plan(
            {
                {1, 10, 5, 2}, {1, 11, 5, 1},                    // 32767.5 rounds up to 32768
                {2, 10, 5, 3}, {2, 11, 5, 2}, {2, 12, 5, 1},     // exact thirds
                {3, 10, 5, 200000}, {3, 11, 5, 1},               // 0.33 would round to 0: written as 1
                {4, 10, 5, 7}, {4, 11, 1, 70},                   // M counts kept pairs only
                {5, 10, 1, 1},                                   // a lone move weighs 65535
            },
            2, Normalize::Linear65535);
        QCOMPARE(book.rows, (Entries{{1, 10, 65535}, {1, 11, 32768},
                                      {2, 10, 65535}, {2, 11, 43690}, {2, 12, 21845},
                                      {3, 10, 65535}, {3, 11, 1},
                                      {4, 10, 65535}}));
    }

    void none_and_its_overflow()
    {
        Plan book = plan({{1, 1, 2, 65535}, {1, 2, 2, 3}}, 2, Normalize::None);
        QCOMPARE(book.rows, (Entries{{1, 1, 65535}, {1, 2, 3}}));
        QCOMPARE(book.over_65535, std::size_t(0));

        book = plan({{1, 1, 2, 65536}, {2, 1, 2, 90000}, {3, 1, 1, 99999999}}, 2, Normalize::None);
        QCOMPARE(book.over_65535, std::size_t(2));  // the filtered pair does not count
        QCOMPARE(book.largest_weight, std::uint64_t(90000));
    }

    void encoding_is_big_endian_sixteen_bytes()
    {
        std::string bytes;
        append_entries(bytes, {{0x463b96181691fc9cull, 0x031C, 0x1234}, {1, 2, 3}});
        QCOMPARE(QByteArray::fromStdString(bytes).toHex(),
                 QByteArray("463b96181691fc9c031c123400000000"
                            "00000000000000010002000300000000"));
    }

    void atomic_write_replaces_only_when_complete()
    {
        QTemporaryDir temp;
        const fs::path folder = fs::u8path(temp.path().toStdString());
        const fs::path target = folder / "book.bin";
        std::string error;
        auto write = [&](const fs::path &path, const std::string &bytes, bool commit) {
            AtomicFile file(path);
            return file.open(error) && file.write(bytes, error) && (!commit || file.commit(error));
        };

        QVERIFY(write(target, "first", true));
        QVERIFY(write(target, "second", true));
        QCOMPARE(read_file(target), std::string("second"));
        QVERIFY(write(target, "abandoned", false));  // never committed: the earlier file stays
        QCOMPARE(read_file(target), std::string("second"));

        // A target that cannot be replaced (a non-empty folder) leaves everything as it was.
        fs::create_directories(folder / "taken" / "inside");
        QVERIFY(!write(folder / "taken", "third", true));
        QVERIFY(!error.empty());
        QVERIFY(!write(folder / "no-such-folder" / "book.bin", "third", true));

        QStringList left = QDir(temp.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{"book.bin"});
    }
};

QTEST_GUILESS_MAIN(TestBookPlan)
#include "test_book_plan.moc"
