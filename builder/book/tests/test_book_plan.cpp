// From (key, move) totals to book entries: counting, filter, normalisation, order, encoding and the atomic write.
#include "book/book.h"
#include "book/pair_runs.h"

#include <QtTest>

#include <fstream>
#include <map>

using namespace zbook;
namespace fs = std::filesystem;

namespace {

using Entries = QList<QList<qulonglong>>;  // rows of {key, move, weight}

struct Plan {
    Entries rows;
    std::size_t positions_seen = 0, positions = 0, overflowing = 0;
    std::uint64_t largest_weight = 0;
};

// The totals in book order through the planner, as the build feeds it.
Plan plan(std::vector<PairTotals> pairs, std::uint64_t min_count, Normalize mode)
{
    std::sort(pairs.begin(), pairs.end(), [](const PairTotals &a, const PairTotals &b) {
        return a.key != b.key ? a.key < b.key : a.move < b.move;
    });
    Plan out;
    BookPlanner planner(min_count, mode, [&](const std::vector<BookEntry> &entries) {
        for (const BookEntry &e : entries)
            out.rows.append({qulonglong(e.key), qulonglong(e.move), qulonglong(e.weight)});
    });
    for (const PairTotals &pair : pairs)
        planner.add(pair);
    planner.finish();
    out.positions_seen = planner.tally().positions_seen;
    out.positions = planner.tally().positions;
    out.overflowing = planner.tally().overflowing;
    out.largest_weight = planner.tally().largest_weight;
    return out;
}

std::vector<PairTotals> merged(const std::vector<PairCursor *> &cursors)
{
    std::vector<PairTotals> out;
    merge_pairs(cursors, [&](const PairTotals &pair) { out.push_back(pair); });
    return out;
}

// The table's totals written as a run, as a build spills, and the table emptied.
void spill(PairTable &table, const fs::path &run)
{
    RunWriter writer(run);
    SpanCursor cursor(table.sorted_spans());
    merge_pairs({&cursor}, [&](const PairTotals &pair) { writer.add(pair); });
    writer.close();
    table.clear();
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
    // Two tables counting the same pairs, one spilled to a run file half-way, give one sorted list of sums.
    void counts_add_up_across_spill_and_merge()
    {
        QTemporaryDir temp;
        const fs::path run = fs::u8path(temp.path().toStdString()) / "run-1.bin";
        PairTable a, b;
        for (std::uint64_t key = 0; key < 50000; ++key) {
            a.add(key * 0x9E3779B97F4A7C15ull, std::uint16_t(key % 7), 2);
            b.add(key * 0x9E3779B97F4A7C15ull, std::uint16_t(key % 7), 1);
            b.add(key * 0x9E3779B97F4A7C15ull, std::uint16_t(key % 7), 0);
            if (key == 25000) {
                spill(b, run);
                QCOMPARE(b.records(), std::size_t(0));
            }
        }
        b.add(42, 1, 1);
        QCOMPARE(a.records(), std::size_t(50000));
        SpanCursor in_a(a.sorted_spans()), in_b(b.sorted_spans());
        RunReader in_run(run, 100);
        const std::vector<PairTotals> pairs = merged({&in_a, &in_b, &in_run});
        QCOMPARE(pairs.size(), std::size_t(50001));
        std::uint64_t count = 0, weight = 0;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            count += pairs[i].count;
            weight += pairs[i].weight;
            if (i > 0)
                QVERIFY(pairs[i - 1].key < pairs[i].key);
        }
        QCOMPARE(count, std::uint64_t(50000 * 3 + 1));
        QCOMPARE(weight, std::uint64_t(50000 * 3 + 1));
    }

    // A pair seen over and over is summed as its shard grows, and a total beyond one record's count goes on
    // in further records, in the table and in runs alike.
    void repeated_pairs_are_summed_beyond_one_record()
    {
        QTemporaryDir temp;
        const fs::path run = fs::u8path(temp.path().toStdString()) / "run-1.bin";
        const std::uint64_t times = 2 * PackedPair::kMaxCount + 5;
        PairTable table, through_cache;
        for (std::uint64_t i = 0; i < times; ++i) {
            table.add(7, 3, i % 3 == 0 ? 2 : 1);
            through_cache.add_common(7, 3, i % 3 == 0 ? 2 : 1);
        }
        QVERIFY(table.records() < 20000);
        QVERIFY(table.memory() < 1000000);
        QVERIFY(through_cache.records() < 10);
        SpanCursor cursor(table.sorted_spans()), cached(through_cache.sorted_spans());
        const std::vector<PairTotals> pairs = merged({&cursor});
        QCOMPARE(pairs.size(), std::size_t(1));
        QCOMPARE(pairs[0].count, times);
        const std::uint64_t weight = times + (times + 2) / 3;
        QCOMPARE(pairs[0].weight, weight);
        const std::vector<PairTotals> cached_pairs = merged({&cached});
        QCOMPARE(cached_pairs.size(), std::size_t(1));
        QCOMPARE(cached_pairs[0].count, times);
        QCOMPARE(cached_pairs[0].weight, weight);

        RunWriter writer(run);
        writer.add(pairs[0]);
        writer.close();
        RunReader reader(run, 1);
        QCOMPARE(merged({&reader}).front().weight, weight);
    }

    // Pairs counted through the cache of common pairs, many of them fighting for one slot, some seen once, with a
    // spill half-way, give the totals of plain counting.
    void common_pairs_count_as_plain_ones()
    {
        QTemporaryDir temp;
        const fs::path run = fs::u8path(temp.path().toStdString()) / "run-1.bin";
        PairTable plain, cached;
        for (std::uint64_t i = 0; i < 200000; ++i) {
            // Keys apart only in bits the slot does not look at share a slot for the same move.
            const std::uint64_t key = i % 5 == 0 ? i * 0x9E3779B97F4A7C15ull : (i * i % 300) << 7;
            const auto move = std::uint16_t(i % 3);
            const auto weight = unsigned(i % 3);
            plain.add(key, move, weight);
            cached.add_common(key, move, weight);
            if (i == 100000)
                spill(cached, run);
        }
        SpanCursor in_plain(plain.sorted_spans()), in_cached(cached.sorted_spans());
        RunReader in_run(run, 100);
        const std::vector<PairTotals> expected = merged({&in_plain}), got = merged({&in_cached, &in_run});
        QCOMPARE(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].key, expected[i].key);
            QCOMPARE(got[i].move, expected[i].move);
            QCOMPARE(got[i].count, expected[i].count);
            QCOMPARE(got[i].weight, expected[i].weight);
        }
    }

    // Runs beyond what may be open at once are merged, oldest first, into fewer; the folder goes at the end.
    void runs_merge_down_and_clean_up()
    {
        QTemporaryDir temp;
        const fs::path book = fs::u8path(temp.path().toStdString()) / "book.bin";
        std::vector<PairTotals> expected;
        {
            SpillFolder spill(book);
            for (std::uint64_t r = 0; r < 7; ++r) {
                RunWriter writer(spill.new_run());
                for (std::uint64_t key = r; key < 40; key += 2) {
                    writer.add(PairTotals{key, 1, 1, 2});
                    expected.push_back({key, 1, 1, 2});
                }
                writer.close();
            }
            QVERIFY(fs::is_directory(spill.path()));
            spill.merge_down(2, 3);
            const std::vector<fs::path> runs = spill.runs();
            QCOMPARE(runs.size(), std::size_t(2));
            RunReader first(runs[0], 3), second(runs[1], 3);
            const std::vector<PairTotals> pairs = merged({&first, &second});
            std::map<std::uint64_t, std::uint64_t> want, got;
            for (const PairTotals &pair : expected)
                want[pair.key] += pair.count;
            for (const PairTotals &pair : pairs)
                got[pair.key] += pair.count;
            QVERIFY(want == got);
            QCOMPARE(pairs.size(), want.size());
        }
        QVERIFY(!fs::exists(book.parent_path() / "book.bin.runs"));
    }

    void filter_and_order()
    {
        const std::vector<PairTotals> pairs{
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

    void cap()
    {
        const Plan book = plan({{1, 1, 1, 65535}, {1, 2, 1, 65536}, {1, 3, 1, 1000000}}, 1, Normalize::Cap);
        QCOMPARE(book.rows, (Entries{{1, 1, 65535}, {1, 2, 65535}, {1, 3, 65535}}));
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
        QCOMPARE(book.overflowing, std::size_t(0));

        book = plan({{1, 1, 2, 65536}, {2, 1, 2, 90000}, {3, 1, 1, 99999999}}, 2, Normalize::None);
        QCOMPARE(book.overflowing, std::size_t(2));  // the filtered pair does not count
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
