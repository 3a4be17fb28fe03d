// Counting (key, move) pairs: in tables, through the cache of common pairs, in runs on disk, and merged back.
#include "count/pair_runs.h"
#include "count/spill_folder.h"

#include <QtTest>

#include <map>

using namespace zbook;
namespace fs = std::filesystem;

namespace {

constexpr Outcome kOutcomes[] = {Outcome::Win, Outcome::Draw, Outcome::Loss, Outcome::Unknown};

std::uint64_t one(Outcome outcome)
{
    return PackedPair::one_game(outcome);
}

// The totals with one more game of the outcome.
void count_game(PairTotals &totals, Outcome outcome)
{
    totals.add(PackedPair{0, one(outcome)});
}

bool same_games(const PairTotals &a, const PairTotals &b)
{
    return a.wins == b.wins && a.draws == b.draws && a.losses == b.losses && a.unknown == b.unknown;
}

// A plain count of pairs, by key and move.
using PlainCount = std::map<std::pair<std::uint64_t, std::uint16_t>, PairTotals>;

// Whether the pairs are those of the count, in its order, with its games.
bool same_as_count(const std::vector<PairTotals> &pairs, const PlainCount &expected)
{
    if (pairs.size() != expected.size())
        return false;
    auto want = expected.begin();
    for (std::size_t i = 0; i < pairs.size(); ++i, ++want)
        if (pairs[i].key != want->first.first || pairs[i].move != want->first.second ||
            !same_games(pairs[i], want->second))
            return false;
    return true;
}

std::vector<PairTotals> merged(const std::vector<PairCursor *> &cursors)
{
    std::vector<PairTotals> out;
    merge_pairs(cursors, [&](const PairTotals &pair) { out.push_back(pair); });
    return out;
}

// The folder of a test's run files.
struct RunFolder {
    QTemporaryDir temp;
    OpenFolder folder;
    RunFolder() { folder.open(fs::u8path(temp.path().toStdString())); }
};

// A run file read from its first record to its last.
struct WholeRun {
    RunFile file;
    RunCursor cursor;
    WholeRun(const OpenFolder &folder, const fs::path &name, std::size_t buffer_pairs)
        : file(folder, name), cursor(buffer_pairs)
    {
        cursor.start(file, 0, file.records());
    }
};

// The table's totals written as a run, as a build spills, and the table emptied.
void spill(PairTable &table, const OpenFolder &folder, const fs::path &run)
{
    RunWriter writer(folder, run);
    SpanCursor cursor(table.sorted_spans());
    merge_pairs({&cursor}, [&](const PairTotals &pair) { writer.add(pair); });
    writer.close();
    table.clear();
}

} // namespace

class TestPairCounting : public QObject {
    Q_OBJECT

private slots:
    // Two tables counting the same pairs, one spilled to a run file half-way, give one sorted list of sums.
    void counts_add_up_across_spill_and_merge()
    {
        const RunFolder runs;
        const fs::path run = "run-1.bin";
        PairTable a, b;
        for (std::uint64_t key = 0; key < 50000; ++key) {
            a.add(key * 0x9E3779B97F4A7C15ull, std::uint16_t(key % 7), one(Outcome::Win));
            b.add(key * 0x9E3779B97F4A7C15ull, std::uint16_t(key % 7), one(Outcome::Draw));
            b.add(key * 0x9E3779B97F4A7C15ull, std::uint16_t(key % 7), one(Outcome::Loss));
            if (key == 25000) {
                spill(b, runs.folder, run);
                QCOMPARE(b.records(), std::size_t(0));
            }
        }
        b.add(42, 1, one(Outcome::Unknown));
        QCOMPARE(a.records(), std::size_t(50000));
        SpanCursor in_a(a.sorted_spans()), in_b(b.sorted_spans());
        WholeRun in_run(runs.folder, run, 100);
        const std::vector<PairTotals> pairs = merged({&in_a, &in_b, &in_run.cursor});
        QCOMPARE(pairs.size(), std::size_t(50001));
        PairTotals all;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            all.add(pairs[i]);
            if (i > 0)
                QVERIFY(pairs[i - 1].key < pairs[i].key);
        }
        QCOMPARE(all.wins, std::uint64_t(50000));
        QCOMPARE(all.draws, std::uint64_t(50000));
        QCOMPARE(all.losses, std::uint64_t(50000));
        QCOMPARE(all.unknown, std::uint64_t(1));
    }

    // A pair seen over and over is summed as its shard grows, and totals beyond one record's fields go on in
    // further records, in the table and in runs alike.
    void repeated_pairs_are_summed_beyond_one_record()
    {
        const RunFolder runs;
        const fs::path run = "run-1.bin";
        const std::uint64_t times = 3000 * PackedPair::kMaxGames + 5;
        PairTable table, through_cache;
        PairTotals want{7, 3};
        for (std::uint64_t i = 0; i < times; ++i) {
            const Outcome outcome = i % 3 == 0 ? Outcome::Win : i % 7 == 0 ? Outcome::Unknown : Outcome::Draw;
            table.add(7, 3, one(outcome));
            through_cache.add_common(7, 3, one(outcome));
            count_game(want, outcome);
        }
        QVERIFY(table.records() < 40000);
        QVERIFY(table.memory() < 2000000);
        QVERIFY(through_cache.records() < 4000);
        SpanCursor cursor(table.sorted_spans()), cached(through_cache.sorted_spans());
        const std::vector<PairTotals> pairs = merged({&cursor});
        QCOMPARE(pairs.size(), std::size_t(1));
        QCOMPARE(pairs[0].count(), times);
        QVERIFY(same_games(pairs[0], want));
        const std::vector<PairTotals> cached_pairs = merged({&cached});
        QCOMPARE(cached_pairs.size(), std::size_t(1));
        QVERIFY(same_games(cached_pairs[0], want));

        RunWriter writer(runs.folder, run);
        writer.add(pairs[0]);
        writer.close();
        WholeRun reader(runs.folder, run, 1);
        QVERIFY(same_games(merged({&reader.cursor}).front(), want));
    }

    // One shard holding a popular key with many moves (a bucket too large to sort by insertion), keys alike in
    // the bits that choose buckets, keys that come back with a few moves each, and keys seen once, all added in
    // a scrambled order, comes out sorted with each pair once and the totals of a plain count.
    void sorted_shards_hold_each_pair_once_with_its_totals()
    {
        PairTable table;
        PlainCount expected;
        std::uint32_t state = 12345;
        for (int i = 0; i < 100000; ++i) {
            state = state * 1664525u + 1013904223u;
            const std::uint64_t pick = state >> 8;
            const Outcome outcome = kOutcomes[pick / 4 % 4];
            std::uint64_t key = pick * 0x9E3779B97F4A7C15ull;
            auto move = std::uint16_t(pick % 2);
            switch (pick % 4) {
            case 0:
                key = 0x1234000000000000ull;
                move = std::uint16_t(pick % 200);
                break;
            case 1:
                key = 0x1234000000000000ull | (pick % 1000);
                break;
            case 2:
                key = (pick % 5000) * 0x9E3779B97F4A7C15ull;
                move = std::uint16_t(pick % 7);
                break;
            }
            table.add(key, move, one(outcome));
            count_game(expected[{key, move}], outcome);
        }
        const std::vector<PairSpan> spans = table.sorted_spans();
        std::vector<PackedPair> records;
        for (const PairSpan &span : spans)
            records.insert(records.end(), span.begin, span.end);
        QCOMPARE(records.size(), expected.size());
        auto want = expected.begin();
        for (std::size_t i = 0; i < records.size(); ++i, ++want) {
            if (i > 0)
                QVERIFY(pair_before(records[i - 1], records[i]));
            QCOMPARE(records[i].key, want->first.first);
            QCOMPARE(records[i].move(), want->first.second);
            PairTotals got;
            got.add(records[i]);
            QVERIFY(same_games(got, want->second));
        }
    }

    // Each shard sorted across the tables of several threads gives the totals of one count of everything, in
    // order: pairs in every table, in one only, and one whose total over the tables is more than a record holds.
    void shards_sorted_across_tables_give_the_totals()
    {
        PairTable tables[3];
        PlainCount expected;
        const auto add = [&](std::size_t table, std::uint64_t key, std::uint16_t move, Outcome outcome) {
            tables[table].add_common(key, move, one(outcome));
            count_game(expected[{key, move}], outcome);
        };
        const std::uint64_t popular = 0x5000000000000000ull;
        for (std::uint64_t i = 0; i < PackedPair::kMaxGames * 2 / 3; ++i)
            for (std::size_t table = 0; table < 3; ++table)
                add(table, popular, 7, table == 0 ? Outcome::Win : Outcome::Draw);
        for (std::uint64_t i = 0; i < 60000; ++i)
            add(i % 3, (i % 20000) * 0x9E3779B97F4A7C15ull, std::uint16_t(i % 3), kOutcomes[i % 4]);
        std::vector<const PairTable *> all;
        for (PairTable &table : tables) {
            table.flush_common_pairs();
            all.push_back(&table);
        }
        std::vector<PackedPair> records;
        SortScratch scratch;
        for (std::size_t shard = 0; shard < PairTable::kShards; ++shard) {
            const PairSpan span = PairTable::sorted_shard_copy(all, shard, scratch);
            records.insert(records.end(), span.begin, span.end);
        }
        SpanCursor cursor({PairSpan{records.data(), records.data() + records.size()}});
        const std::vector<PairTotals> pairs = merged({&cursor});
        QVERIFY(same_as_count(pairs, expected));
        const PairTotals &popular_totals = expected[{popular, 7}];
        QVERIFY(popular_totals.draws > PackedPair::kMaxGames);
    }

    // Once the first summing of a shard failed to shrink it in one table, the tables that share its verdicts keep
    // that shard's records as they come, where a table of its own sums them; a shard that summing shrank is
    // summed in each. The totals are the same either way.
    void a_shard_that_summing_did_not_shrink_is_left_unsummed_in_the_tables_sharing_that()
    {
        SummingVerdicts verdicts;
        PairTable learner(PairTable::kCommonBytes, &verdicts), sharer(PairTable::kCommonBytes, &verdicts), alone;
        const std::uint64_t unsummed_shard = 0, summed_shard = std::uint64_t(1) << 56;
        const std::uint64_t times = 20000;
        for (std::uint64_t i = 0; i < times; ++i) {
            learner.add(unsummed_shard | i, 1, one(Outcome::Win));
            learner.add(summed_shard, 1, one(Outcome::Win));
        }
        for (PairTable *table : {&sharer, &alone})
            for (std::uint64_t i = 0; i < times; ++i) {
                table->add(unsummed_shard | 7, 1, one(Outcome::Draw));
                table->add(summed_shard, 2, one(Outcome::Loss));
            }
        QVERIFY(!verdicts.first_summing_pays(0));
        QVERIFY(verdicts.first_summing_pays(1));
        QVERIFY(sharer.records() > times);
        QVERIFY(sharer.records() < times * 5 / 4);
        QVERIFY(alone.records() < times / 2);
        for (PairTable *table : {&sharer, &alone}) {
            SpanCursor cursor(table->sorted_spans());
            const std::vector<PairTotals> pairs = merged({&cursor});
            QCOMPARE(pairs.size(), std::size_t(2));
            QCOMPARE(pairs[0].draws, times);
            QCOMPARE(pairs[1].losses, times);
        }
    }

    // A table that grows through several reservations of memory, then is emptied and filled again as after a
    // spill, gives the same totals each time and takes no more memory the second time.
    void a_table_refilled_after_growing_large_gives_the_same_totals()
    {
        PairTable table;
        const auto fill = [&table] {
            for (std::uint64_t i = 0; i < 1500000; ++i) {
                const std::uint64_t pair = i % 1000003;
                table.add(pair * 0x9E3779B97F4A7C15ull, std::uint16_t(pair % 5), one(kOutcomes[i % 4]));
            }
        };
        const auto totals = [&table] {
            SpanCursor cursor(table.sorted_spans());
            return merged({&cursor});
        };
        fill();
        const std::vector<PairTotals> first = totals();
        const std::size_t memory = table.memory();
        QVERIFY(memory > 20000000);
        QCOMPARE(first.size(), std::size_t(1000003));
        PairTotals all;
        for (const PairTotals &pair : first)
            all.add(pair);
        QCOMPARE(all.count(), std::uint64_t(1500000));
        table.clear();
        QCOMPARE(table.records(), std::size_t(0));
        fill();
        const std::vector<PairTotals> second = totals();
        QCOMPARE(table.memory(), memory);
        QCOMPARE(second.size(), first.size());
        for (std::size_t i = 0; i < first.size(); ++i) {
            QCOMPARE(second[i].key, first[i].key);
            QCOMPARE(second[i].move, first[i].move);
            QVERIFY(same_games(second[i], first[i]));
        }
    }

    // Pairs counted through the cache of common pairs, many of them fighting for one slot, some seen once, with a
    // spill half-way, give the totals of plain counting, whatever size the budget gives the cache.
    void common_pairs_count_as_plain_ones_data()
    {
        QTest::addColumn<std::size_t>("asked");
        QTest::addColumn<std::size_t>("bytes");
        QTest::newRow("largest") << PairTable::kCommonBytes << PairTable::kCommonBytes;
        QTest::newRow("more than the largest") << std::size_t(SIZE_MAX) << PairTable::kCommonBytes;
        QTest::newRow("rounded down") << std::size_t(10000) << std::size_t(8192);
        QTest::newRow("least") << std::size_t(1) << PairTable::kLeastCommonBytes;
    }

    void common_pairs_count_as_plain_ones()
    {
        QFETCH(std::size_t, asked);
        QFETCH(std::size_t, bytes);
        const RunFolder runs;
        const fs::path run = "run-1.bin";
        PairTable plain, cached(asked);
        QCOMPARE(cached.common_bytes(), bytes);
        for (std::uint64_t i = 0; i < 200000; ++i) {
            // Keys apart only in bits the slot does not look at share a slot for the same move.
            const std::uint64_t key = i % 5 == 0 ? i * 0x9E3779B97F4A7C15ull : (i * i % 300) << 7;
            const auto move = std::uint16_t(i % 3);
            const Outcome outcome = kOutcomes[i % 4];
            plain.add(key, move, one(outcome));
            cached.add_common(key, move, one(outcome));
            if (i == 100000)
                spill(cached, runs.folder, run);
        }
        SpanCursor in_plain(plain.sorted_spans()), in_cached(cached.sorted_spans());
        WholeRun in_run(runs.folder, run, 100);
        const std::vector<PairTotals> expected = merged({&in_plain}), got = merged({&in_cached, &in_run.cursor});
        QCOMPARE(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].key, expected[i].key);
            QCOMPARE(got[i].move, expected[i].move);
            QVERIFY(same_games(got[i], expected[i]));
        }
    }

    // Many sorted sequences merged at once, as the runs of a large build are: a pair in some of them or in all, in
    // several records of one, and sequences that end early or hold nothing, give each pair once with the sum
    // of its records, in order, whatever their number.
    void many_sequences_merge_into_sums_data()
    {
        QTest::addColumn<int>("sequences");
        for (const int sequences : {2, 3, 5, 8, 17, 64})
            QTest::newRow(qPrintable(QString::number(sequences))) << sequences;
    }
    void many_sequences_merge_into_sums()
    {
        QFETCH(int, sequences);
        std::vector<std::vector<PackedPair>> records(static_cast<std::size_t>(sequences));
        PlainCount expected;
        std::uint32_t state = 99;
        for (std::size_t s = 0; s < records.size(); ++s) {
            if (s % 4 == 3)
                continue;  // empty
            const int pairs = s % 4 == 2 ? 5 : 3000;  // or ends early
            for (int i = 0; i < pairs; ++i) {
                state = state * 1664525u + 1013904223u;
                // Few keys, so that pairs come back in other sequences; moves apart by one, and keys at both ends.
                const std::uint64_t key = i == 0 ? 0 : i == 1 ? ~std::uint64_t(0) : (state >> 20) * 0x9E3779B97F4A7C15ull;
                const auto move = std::uint16_t(state >> 30);
                const Outcome outcome = kOutcomes[state % 4];
                const int repeats = state % 7 == 0 ? 3 : 1;  // one pair in records one after the other
                PairTotals &want = expected.try_emplace({key, move}, PairTotals{key, move}).first->second;
                for (int r = 0; r < repeats; ++r) {
                    records[s].push_back(PackedPair{key, std::uint64_t(move) << 48 | one(outcome)});
                    count_game(want, outcome);
                }
            }
            std::stable_sort(records[s].begin(), records[s].end(), pair_before);
        }
        std::vector<std::unique_ptr<SpanCursor>> cursors;
        std::vector<PairCursor *> sources;
        for (const std::vector<PackedPair> &sequence : records) {
            cursors.push_back(std::make_unique<SpanCursor>(
                std::vector<PairSpan>{{sequence.data(), sequence.data() + sequence.size()}}));
            sources.push_back(cursors.back().get());
        }
        const std::vector<PairTotals> pairs = merged(sources);
        QVERIFY(same_as_count(pairs, expected));
    }

    // A run tells where each part of the key range lies in it: read part by part, at any size of buffer, it gives
    // its records in order, each in the part of its key, with parts empty, a part's first and last keys, and a
    // part of records of one pair. A run cut short, or with bytes past its records, is refused.
    void runs_are_read_by_parts_of_the_key_range()
    {
        const RunFolder runs;
        const fs::path run = "run-1.bin";
        std::vector<PackedPair> written;
        const auto part_start = [](std::uint64_t part) { return part << (64 - kRunPartBits); };
        {
            RunWriter writer(runs.folder, run);
            const auto add = [&](std::uint64_t key, std::uint16_t move) {
                written.push_back(PackedPair{key, std::uint64_t(move) << 48 | one(Outcome::Draw)});
                writer.add(written.back());
            };
            add(0, 1);
            add(part_start(1) - 1, 2);
            add(part_start(1), 3);
            for (int i = 0; i < 10; ++i)
                add(part_start(7) + 5, 4);
            for (std::uint64_t key = part_start(100); key < part_start(900); key += part_start(1) / 3)
                add(key, 5);
            add(~std::uint64_t(0), 6);
            writer.close();
        }
        for (const std::size_t buffer : {std::size_t(1), std::size_t(4), std::size_t(100000)}) {
            const RunFile file(runs.folder, run);
            QCOMPARE(file.records(), std::uint64_t(written.size()));
            std::vector<PackedPair> read;
            RunCursor cursor(buffer);
            for (std::size_t part = 0; part < kRunParts; ++part) {
                for (cursor.start(file, file.part_begin(part), file.part_end(part)); !cursor.done(); cursor.next()) {
                    QCOMPARE(run_part(cursor.head().key), part);
                    read.push_back(cursor.head());
                }
            }
            QCOMPARE(read.size(), written.size());
            for (std::size_t i = 0; i < read.size(); ++i)
                QVERIFY(read[i].key == written[i].key && read[i].rest == written[i].rest);
            QCOMPARE(file.part_end(2) - file.part_begin(2), std::uint64_t(0));
            QCOMPARE(file.part_end(7) - file.part_begin(7), std::uint64_t(10));
        }

        const QString path = QString::fromStdString(runs.folder.path_of(run).u8string());
        for (const qint64 change : {qint64(-16), qint64(-1), qint64(8)}) {
            QFile bytes(path);
            const qint64 size = bytes.size();
            QVERIFY(bytes.resize(size + change));
            try {
                const RunFile file(runs.folder, run);
                QFAIL("a run of the wrong size was read");
            } catch (const std::runtime_error &e) {
                QCOMPARE(QString(e.what()), "the temporary file " + path + " is cut short");
            }
            QVERIFY(bytes.resize(size));
        }
    }

    // Runs beyond what may be open at once are merged, oldest first, into fewer; the folder goes at the end.
    void runs_merge_down_and_clean_up()
    {
        const RunFolder parent;
        const fs::path folder = parent.folder.path_of("book.bin.runs-00000001");
        std::vector<PairTotals> expected;
        {
            SpillFolder spill(parent.folder, folder.filename());
            for (std::uint64_t r = 0; r < 7; ++r) {
                const std::unique_ptr<RunWriter> writer = spill.new_run();
                for (std::uint64_t key = r; key < 40; key += 2) {
                    writer->add(PairTotals{key, 1, 1});
                    expected.push_back({key, 1, 1});
                }
                writer->close();
            }
            QVERIFY(fs::is_directory(spill.path()));
            spill.merge_down(2, 3);
            const std::vector<fs::path> runs = spill.runs();
            QCOMPARE(runs.size(), std::size_t(2));
            const std::unique_ptr<RunFile> first = spill.read_run(runs[0]), second = spill.read_run(runs[1]);
            RunCursor in_first(3), in_second(3);
            in_first.start(*first, 0, first->records());
            in_second.start(*second, 0, second->records());
            const std::vector<PairTotals> pairs = merged({&in_first, &in_second});
            std::map<std::uint64_t, std::uint64_t> want, got;
            for (const PairTotals &pair : expected)
                want[pair.key] += pair.count();
            for (const PairTotals &pair : pairs)
                got[pair.key] += pair.count();
            QVERIFY(want == got);
            QCOMPARE(pairs.size(), want.size());
        }
        QVERIFY(!fs::exists(folder));
    }
};

QTEST_GUILESS_MAIN(TestPairCounting)
#include "test_pair_counting.moc"
