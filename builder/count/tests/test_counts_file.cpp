// The counts file: what is written is read back, whole or by key range, and a file cut, damaged or of another
// version is refused with its name.
#include "count/counts_file.h"

#include <QtTest>

#include <fstream>
#include <random>

using namespace zbook;
namespace fs = std::filesystem;

namespace {

// Pairs in book order: several moves of some keys, counts from 0 to past one record's fields, a key of 0 and the
// largest key.
std::vector<PairTotals> sample_pairs(std::size_t keys)
{
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> chosen{0, ~std::uint64_t(0)};
    for (std::size_t i = 2; i < keys; ++i)
        chosen.push_back(random());
    std::sort(chosen.begin(), chosen.end());
    std::vector<PairTotals> pairs;
    for (const std::uint64_t key : chosen) {
        std::uint16_t move = std::uint16_t(random() % 4000);
        for (std::uint64_t moves = 1 + random() % 3; moves > 0; --moves) {
            PairTotals pair{key, move};
            const std::uint64_t scale = random() % 10 == 0 ? 100000 : 4;
            pair.wins = random() % scale;
            pair.draws = random() % scale;
            pair.losses = random() % scale;
            pair.unknown = random() % scale;
            if (pair.count() == 0)
                pair.wins = 1;
            pairs.push_back(pair);
            move = std::uint16_t(move + 1 + random() % 300);
        }
    }
    return pairs;
}

const CountsHeader kHeader{20, SideFilter::Black, "min-elo 2200, speed blitz", 12345};

// The pairs written as a counts file; with blocks, encoded in two ranges as threads would.
void write_counts(const fs::path &path, const std::vector<PairTotals> &pairs, const CountsHeader &header = kHeader)
{
    std::ofstream out(path, std::ios::binary);
    CountsFileWriter writer([&](const std::string &bytes) { out.write(bytes.data(), std::streamsize(bytes.size())); },
                            header);
    CountsEncoder first, second;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        (i < pairs.size() / 3 ? first : second).add(pairs[i]);
    writer.append(first.take(true));
    writer.append(second.take(false));
    writer.append(second.take(true));
    writer.finish();
}

std::vector<PairTotals> read_counts(const fs::path &path, std::uint64_t from = 0, std::uint64_t to = 0)
{
    CountsReader reader(path, from, to);
    std::vector<PairTotals> pairs;
    merge_pairs({&reader}, [&](const PairTotals &pair) { pairs.push_back(pair); });
    return pairs;
}

bool same(const PairTotals &a, const PairTotals &b)
{
    return a.key == b.key && a.move == b.move && a.wins == b.wins && a.draws == b.draws && a.losses == b.losses &&
           a.unknown == b.unknown;
}

std::string file_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// The message of the refusal, or empty when the file reads.
QString refusal(const fs::path &path)
{
    try {
        read_counts(path);
        return QString();
    } catch (const std::runtime_error &e) {
        return QString::fromStdString(e.what());
    }
}

} // namespace

class TestCountsFile : public QObject {
    Q_OBJECT

private slots:
    void pairs_come_back_whole_and_by_key_range()
    {
        QTemporaryDir temp;
        const fs::path path = fs::u8path(temp.filePath("all.zcounts").toStdString());
        const std::vector<PairTotals> pairs = sample_pairs(20000);
        write_counts(path, pairs);
        const std::vector<PairTotals> back = read_counts(path);
        QCOMPARE(back.size(), pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i)
            QVERIFY2(same(back[i], pairs[i]), qPrintable(QString::number(i)));

        CountsReader reader(path);
        QCOMPARE(reader.header().max_ply, 20);
        QVERIFY(reader.header().side == SideFilter::Black);
        QCOMPARE(reader.header().filters, kHeader.filters);
        QCOMPARE(reader.header().games, kHeader.games);
        QCOMPARE(reader.pairs(), std::uint64_t(pairs.size()));
        QVERIFY(reader.blocks() > 5);
        const double bytes_per_pair = double(fs::file_size(path)) / double(pairs.size());
        QVERIFY2(bytes_per_pair < 12, qPrintable(QString::number(bytes_per_pair)));

        // Ranges that split the key space as shards do, and ranges inside one block and across blocks: together
        // they give every pair once.
        const std::uint64_t mid = pairs[pairs.size() / 2].key;
        const std::vector<std::pair<std::uint64_t, std::uint64_t>> splits[] = {
            {{0, 1ull << 62}, {1ull << 62, 3ull << 62}, {3ull << 62, 0}},
            {{0, mid}, {mid, mid + 1}, {mid + 1, 0}},
            {{0, 1}, {1, ~std::uint64_t(0)}, {~std::uint64_t(0), 0}},
        };
        for (const auto &split : splits) {
            std::vector<PairTotals> joined;
            for (const auto &[from, to] : split)
                for (const PairTotals &pair : read_counts(path, from, to)) {
                    QVERIFY(pair.key >= from && (to == 0 || pair.key < to));
                    joined.push_back(pair);
                }
            QCOMPARE(joined.size(), pairs.size());
            for (std::size_t i = 0; i < pairs.size(); ++i)
                QVERIFY(same(joined[i], pairs[i]));
        }
    }

    // Key steps of every varint length and counts of the first four, at each length's ends: up to 8 bytes they are
    // coded at once.
    void numbers_of_every_length_come_back()
    {
        std::vector<std::uint64_t> numbers{0, 1, 2, 3};
        for (int bits = 7; bits < 64; bits += 7)
            for (const std::uint64_t near : {std::uint64_t(1) << bits, (std::uint64_t(1) << bits) - 1,
                                             (std::uint64_t(1) << bits) + 1})
                numbers.push_back(near);
        numbers.push_back(std::uint64_t(1) << 63);
        numbers.push_back(~std::uint64_t(0));
        std::vector<PairTotals> pairs;
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            // Steps that fit in what is left of the key space, so that the keys stay in order.
            if (i > 0)
                key += std::min(numbers[i], ~std::uint64_t(0) - key) | (key == ~std::uint64_t(0) ? 0 : 1);
            // A count takes a record for each 4095 games: the longest counts read back are of three bytes.
            const std::uint64_t count = numbers[i] < (1u << 22) ? numbers[i] : numbers[i] % 1000;
            pairs.push_back(PairTotals{key, std::uint16_t(i), count, count / 3, 0, std::uint64_t(count == 0 ? 1 : 2)});
            if (key == ~std::uint64_t(0))
                break;
        }
        QTemporaryDir temp;
        const fs::path path = fs::u8path(temp.filePath("numbers.zcounts").toStdString());
        write_counts(path, pairs);
        const std::vector<PairTotals> back = read_counts(path);
        QCOMPARE(back.size(), pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i)
            QVERIFY2(same(back[i], pairs[i]), qPrintable(QString::number(i)));
    }

    // One reader restarted at ranges in any order, as the tool looks positions up and the threads take parts:
    // ranges of one key, of none, inside a block, across blocks, in turn and back again.
    void one_reader_reads_ranges_in_any_order()
    {
        QTemporaryDir temp;
        const fs::path path = fs::u8path(temp.filePath("all.zcounts").toStdString());
        const std::vector<PairTotals> pairs = sample_pairs(20000);
        write_counts(path, pairs);
        CountsReader reader(path);
        std::mt19937_64 random(11);
        for (int round = 0; round < 400; ++round) {
            const PairTotals &at = pairs[random() % pairs.size()];
            std::uint64_t from = at.key, to = 0;
            switch (round % 4) {
            case 0: to = from + 1; break;
            case 1: to = pairs[std::min(pairs.size() - 1, std::size_t(random() % pairs.size()))].key; break;
            case 2: from = at.key + 1; to = from + (random() >> 20); break;
            default: to = from + (std::uint64_t(1) << 54); break;
            }
            if (to != 0 && to < from)
                std::swap(from, to);
            reader.restart(from, to);
            std::vector<PairTotals> got;
            merge_pairs({&reader}, [&](const PairTotals &pair) { got.push_back(pair); });
            std::vector<PairTotals> expected;
            for (const PairTotals &pair : pairs)
                if (pair.key >= from && (to == 0 || pair.key < to))
                    expected.push_back(pair);
            QCOMPARE(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                QVERIFY(same(got[i], expected[i]));
        }
    }

    void an_empty_file_reads_as_no_pairs()
    {
        QTemporaryDir temp;
        const fs::path path = fs::u8path(temp.filePath("none.zcounts").toStdString());
        write_counts(path, {}, CountsHeader{});
        QVERIFY(read_counts(path).empty());
        QCOMPARE(CountsReader(path).header().filters, std::string());
    }

    // Every cut, and a changed byte anywhere, is refused naming the file; nothing damaged reads as counts.
    void damaged_files_are_refused_by_name()
    {
        QTemporaryDir temp;
        const fs::path good = fs::u8path(temp.filePath("good.zcounts").toStdString());
        const fs::path bad = fs::u8path(temp.filePath("bad.zcounts").toStdString());
        write_counts(good, sample_pairs(6000));
        const std::string bytes = file_bytes(good);
        QVERIFY(refusal(good).isEmpty());
        const QString name = QString::fromStdString(bad.u8string());

        std::vector<std::size_t> cuts;
        for (std::size_t cut = 0; cut < bytes.size(); cut += cut < 200 || cut + 200 > bytes.size() ? 1 : 997)
            cuts.push_back(cut);
        for (const std::size_t cut : cuts) {
            put_bytes(bad, bytes.substr(0, cut));
            const QString why = refusal(bad);
            QVERIFY2(why.contains(name), qPrintable(QString::number(cut) + ": " + why));
        }
        for (std::size_t at = 0; at < bytes.size(); at += at < 100 || at + 1200 > bytes.size() ? 1 : 101) {
            std::string flipped = bytes;
            flipped[at] = char(flipped[at] ^ (1 << (at % 8)));
            put_bytes(bad, flipped);
            const QString why = refusal(bad);
            const char *expected = at < 8 ? "not a counts file" : at < 12 ? "version" : "damaged";
            QVERIFY2(why.contains(name) && (why.contains(expected) || why.contains("cut short")),
                     qPrintable(QString::number(at) + ": " + why));
        }
        std::string later = bytes;
        later[8] = 2;
        put_bytes(bad, later);
        QCOMPARE(refusal(bad), "the counts file " + name +
                                   " is a counts file of format version 2, which this program cannot read (it reads "
                                   "version 1)");
    }

    void headers_differ_by_what_was_counted()
    {
        const CountsHeader here{16, SideFilter::Both, "", 10};
        const std::vector<std::pair<CountsHeader, std::string>> cases = {
            {CountsHeader{16, SideFilter::Both, "", 99}, ""},
            {CountsHeader{20, SideFilter::Both, "", 10}, "max-ply 16 here, 20 in"},
            {CountsHeader{16, SideFilter::White, "", 10}, "side both here, white in"},
            {CountsHeader{16, SideFilter::Both, "no-bots", 10}, "no filters here, no-bots in"},
        };
        for (const auto &[found, difference] : cases)
            QCOMPARE(counts_header_difference(here, found), difference);
    }
};

QTEST_APPLESS_MAIN(TestCountsFile)
#include "test_counts_file.moc"
