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

// The pairs in book order through the planner, as the build feeds it, by feed(planner, pair).
template <class Pair, class Feed>
Plan plan_with(std::vector<Pair> pairs, const PairRules &rules, Normalize mode, Feed feed)
{
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
        return a.key != b.key ? a.key < b.key : a.move < b.move;
    });
    Plan out;
    BookPlanner planner(rules, mode, [&](const std::vector<BookEntry> &entries) {
        for (const BookEntry &e : entries)
            out.rows.append({qulonglong(e.key), qulonglong(e.move), qulonglong(e.weight)});
    });
    for (const Pair &pair : pairs)
        feed(planner, pair);
    planner.finish();
    out.positions_seen = planner.tally().positions_seen;
    out.positions = planner.tally().positions;
    out.over_65535 = planner.tally().over_65535;
    out.positions_over_65535 = planner.tally().positions_over_65535;
    out.largest_weight = planner.tally().largest_weight;

    // A planner appending to a vector, as a shard is made, gives the same entries and tally after what it held.
    std::vector<BookEntry> appended{{7, 7, 7}};
    BookPlanner into_vector(rules, mode, appended);
    for (const Pair &pair : pairs)
        feed(into_vector, pair);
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

Plan plan(std::vector<Counted> pairs, std::uint64_t min_count, Normalize mode)
{
    return plan_with(std::move(pairs), PairRules{min_count}, mode, [](BookPlanner &planner, const Counted &pair) {
        planner.add_weighed(pair.key, pair.move, pair.count, pair.weight);
    });
}

Plan plan(std::vector<PairTotals> pairs, const PairRules &rules, Normalize mode)
{
    return plan_with(std::move(pairs), rules, mode,
                     [](BookPlanner &planner, const PairTotals &pair) { planner.add(pair); });
}

PairTotals totals(std::uint64_t key, std::uint16_t move, std::uint64_t wins, std::uint64_t draws,
                  std::uint64_t losses, std::uint64_t unknown = 0)
{
    return PairTotals{key, move, wins, draws, losses, unknown};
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

    // One position's moves under each weight, min-count and min-score. The moves, by their mover's games:
    //   10: 3 wins 2 losses, score 60%      11: 1 win 1 draw 3 losses, 30%    12: 4 losses, 0%
    //   13: 1 draw 1 unknown, 50%           14: 1 win, 100%                   15: 2 wins 1 loss, 66.67%
    void weights_and_min_score_data()
    {
        QTest::addColumn<Weight>("weight");
        QTest::addColumn<qulonglong>("min_count");
        QTest::addColumn<uint>("min_score");  // hundredths of a percent
        QTest::addColumn<Normalize>("normalize");
        QTest::addColumn<Entries>("expected");  // rows of {move, weight}

        const auto cap = Normalize::Cap, linear = Normalize::Linear65535;
        QTest::newRow("points: losses only weigh 0 and are left out")
            << Weight::Points << 1ull << 0u << cap << Entries{{10, 6}, {15, 4}, {11, 3}, {13, 2}, {14, 2}};
        QTest::newRow("points, min-count 3") << Weight::Points << 3ull << 0u << cap
                                             << Entries{{10, 6}, {15, 4}, {11, 3}};
        QTest::newRow("games: times played, losses or not")
            << Weight::Games << 1ull << 0u << cap << Entries{{10, 5}, {11, 5}, {12, 4}, {15, 3}, {13, 2}, {14, 1}};
        QTest::newRow("uniform: 1 for every kept move")
            << Weight::Uniform << 1ull << 0u << cap << Entries{{10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}};
        QTest::newRow("min-score 60 keeps 3-0-2, drops 1-1-3")
            << Weight::Points << 1ull << 6000u << cap << Entries{{10, 6}, {15, 4}, {14, 2}};
        QTest::newRow("min-score 60.01 drops exactly 60%")
            << Weight::Points << 1ull << 6001u << cap << Entries{{15, 4}, {14, 2}};
        QTest::newRow("min-score 66.66 keeps two thirds")
            << Weight::Points << 1ull << 6666u << cap << Entries{{15, 4}, {14, 2}};
        QTest::newRow("min-score 66.67 drops two thirds") << Weight::Points << 1ull << 6667u << cap
                                                          << Entries{{14, 2}};
        QTest::newRow("min-score 50: an unknown result counts as a draw")
            << Weight::Points << 1ull << 5000u << cap << Entries{{10, 6}, {15, 4}, {13, 2}, {14, 2}};
        QTest::newRow("min-score 100") << Weight::Games << 1ull << 10000u << cap << Entries{{14, 1}};
        QTest::newRow("min-score 0.01 drops losses only, by games")
            << Weight::Games << 1ull << 1u << cap << Entries{{10, 5}, {11, 5}, {15, 3}, {13, 2}, {14, 1}};
        QTest::newRow("uniform with min-count 3 and min-score 50")
            << Weight::Uniform << 3ull << 5000u << cap << Entries{{10, 1}, {15, 1}};
        QTest::newRow("uniform, linear65535")
            << Weight::Uniform << 1ull << 0u << linear
            << Entries{{10, 65535}, {11, 65535}, {12, 65535}, {13, 65535}, {14, 65535}, {15, 65535}};
        QTest::newRow("games, linear65535")
            << Weight::Games << 1ull << 0u << linear
            << Entries{{10, 65535}, {11, 65535}, {12, 52428}, {15, 39321}, {13, 26214}, {14, 13107}};
        QTest::newRow("linear65535 scales by the largest move min-score keeps")
            << Weight::Points << 1ull << 6000u << linear << Entries{{10, 65535}, {15, 43690}, {14, 21845}};
    }

    void weights_and_min_score()
    {
        QFETCH(Weight, weight);
        QFETCH(qulonglong, min_count);
        QFETCH(uint, min_score);
        QFETCH(Normalize, normalize);
        QFETCH(Entries, expected);
        const std::vector<PairTotals> position{totals(1, 10, 3, 0, 2), totals(1, 11, 1, 1, 3), totals(1, 12, 0, 0, 4),
                                               totals(1, 13, 0, 1, 0, 1), totals(1, 14, 1, 0, 0),
                                               totals(1, 15, 2, 0, 1)};
        const Plan book = plan(position, PairRules{min_count, min_score, weight}, normalize);
        Entries moves;
        for (const QList<qulonglong> &row : book.rows)
            moves.append({row[1], row[2]});
        QCOMPARE(moves, expected);
        QCOMPARE(book.positions_seen, std::size_t(1));
    }

    // By games, weights pass 65535 where points would not (all losses), and cap tells of them as of points.
    void games_past_65535_are_capped()
    {
        const Plan book = plan({totals(1, 10, 0, 0, 70000), totals(1, 11, 1, 0, 0)}, PairRules{1, 0, Weight::Games},
                               Normalize::Cap);
        QCOMPARE(book.rows, (Entries{{1, 10, 65535}, {1, 11, 1}}));
        QCOMPARE(book.over_65535, std::size_t(1));
        QCOMPARE(book.largest_weight, std::uint64_t(70000));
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
