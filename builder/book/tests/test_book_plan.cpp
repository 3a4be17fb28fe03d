// From (key, move) totals to book entries: filter, normalisation, order, encoding and the atomic write.
#include "book/book.h"

#include <QtTest>

#include <fstream>

using namespace zbook;
namespace fs = std::filesystem;

namespace {

using Entries = QList<QList<qulonglong>>;  // rows of {key, move, weight}

Entries rows(const BookPlan &plan)
{
    Entries out;
    for (const BookEntry &e : plan.entries)
        out.append({qulonglong(e.key), qulonglong(e.move), qulonglong(e.weight)});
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
    void counts_add_up_across_growth_and_merge()
    {
        MoveCounts a, b;
        for (std::uint64_t key = 0; key < 5000; ++key) {
            a.add(key * 0x9E3779B97F4A7C15ull, std::uint16_t(key % 7), 1, 2);
            b.add(key * 0x9E3779B97F4A7C15ull, std::uint16_t(key % 7), 2, 1);
        }
        b.add(42, 1, 1, 1);
        a.merge_from(b);
        QCOMPARE(a.size(), std::size_t(5001));
        std::uint64_t count = 0, weight = 0;
        for (const PairTotals &pair : a.pairs()) {
            count += pair.count;
            weight += pair.weight;
        }
        QCOMPARE(count, std::uint64_t(5000 * 3 + 1));
        QCOMPARE(weight, std::uint64_t(5000 * 3 + 1));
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
        const BookPlan plan = plan_book(pairs, 2, Normalize::Cap);
        QCOMPARE(rows(plan), (Entries{{0x10, 0x300, 1}, {0x20, 0x195, 6}, {0x20, 0x2DB, 4}, {0x20, 0x31C, 4}}));
        QCOMPARE(plan.positions, std::size_t(2));
        QCOMPARE(count_positions(pairs), std::size_t(2));
    }

    void cap()
    {
        const BookPlan plan = plan_book({{1, 1, 1, 65535}, {1, 2, 1, 65536}, {1, 3, 1, 1000000}}, 1, Normalize::Cap);
        QCOMPARE(rows(plan), (Entries{{1, 1, 65535}, {1, 2, 65535}, {1, 3, 65535}}));
    }

    // weight = floor((2 x raw x 65535 + M) / (2 x M)), at least 1, with M the position's largest kept weight.
    void linear65535()
    {
        const BookPlan plan = plan_book(
            {
                {1, 10, 5, 2}, {1, 11, 5, 1},                    // 32767.5 rounds up to 32768
                {2, 10, 5, 3}, {2, 11, 5, 2}, {2, 12, 5, 1},     // exact thirds
                {3, 10, 5, 200000}, {3, 11, 5, 1},               // 0.33 would round to 0: written as 1
                {4, 10, 5, 7}, {4, 11, 1, 70},                   // M counts kept pairs only
                {5, 10, 1, 1},                                   // a lone move weighs 65535
            },
            2, Normalize::Linear65535);
        QCOMPARE(rows(plan), (Entries{{1, 10, 65535}, {1, 11, 32768},
                                      {2, 10, 65535}, {2, 11, 43690}, {2, 12, 21845},
                                      {3, 10, 65535}, {3, 11, 1},
                                      {4, 10, 65535}}));
    }

    void none_and_its_overflow()
    {
        BookPlan plan = plan_book({{1, 1, 2, 65535}, {1, 2, 2, 3}}, 2, Normalize::None);
        QCOMPARE(rows(plan), (Entries{{1, 1, 65535}, {1, 2, 3}}));
        QCOMPARE(plan.overflowing, std::size_t(0));

        plan = plan_book({{1, 1, 2, 65536}, {2, 1, 2, 90000}, {3, 1, 1, 99999999}}, 2, Normalize::None);
        QCOMPARE(plan.overflowing, std::size_t(2));  // the filtered pair does not count
        QCOMPARE(plan.largest_weight, std::uint64_t(90000));
    }

    void encoding_is_big_endian_sixteen_bytes()
    {
        const std::string bytes = encode_book({{0x463b96181691fc9cull, 0x031C, 0x1234}, {1, 2, 3}});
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

        QVERIFY(write_file_atomically(target, "first", error));
        QVERIFY(write_file_atomically(target, "second", error));
        QCOMPARE(read_file(target), std::string("second"));

        // A target that cannot be replaced (a non-empty folder) leaves everything as it was.
        fs::create_directories(folder / "taken" / "inside");
        QVERIFY(!write_file_atomically(folder / "taken", "third", error));
        QVERIFY(!error.empty());
        QVERIFY(!write_file_atomically(folder / "no-such-folder" / "book.bin", "third", error));

        QStringList left = QDir(temp.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList{"book.bin"});
    }
};

QTEST_GUILESS_MAIN(TestBookPlan)
#include "test_book_plan.moc"
