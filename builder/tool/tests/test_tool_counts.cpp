// info, probe and tree on counts files written pair by pair: told from books by their first bytes, each move's
// games, results and score, and a damaged file refused by name.
#include "count/counts_file.h"
#include "tool_fixtures.h"

#include <QtTest>

using namespace tool_fixtures;
using zbook::PairTotals;

namespace {

// A pair of a legal move after moves, with the games its mover won, drew, lost and of unknown result.
PairTotals pair(const std::string &moves, const std::string &move, std::uint64_t wins, std::uint64_t draws,
                std::uint64_t losses, std::uint64_t unknown = 0)
{
    // Only the key and move code are taken from the book entry; the counts come from the
    // arguments.
    const zbook::BookEntry at = entry(moves, move);
    PairTotals totals{at.key, at.move};
    totals.wins = wins;
    totals.draws = draws;
    totals.losses = losses;
    totals.unknown = unknown;
    return totals;
}

// Takes the pairs by value because it sorts them, leaving kPairs as it was. The caller supplies
// games separately, and nothing here checks it against the pairs. The stream closes on return, so
// the file is complete before a test runs the tool on it.
void write_counts(const std::string &path, std::vector<PairTotals> pairs, std::uint64_t games)
{
    // kPairs is listed in playing order, which says nothing about the order of the keys, so the
    // pairs are put in ascending key, then move, before they are encoded.
    std::sort(pairs.begin(), pairs.end(), [](const PairTotals &a, const PairTotals &b) {
        return a.key < b.key || (a.key == b.key && a.move < b.move);
    });
    std::ofstream out(path, std::ios::binary);
    // The lambda holds out by reference, so out must be declared before the writer and outlive it.
    // The settings given here are what info is later expected to print as "max-ply 16, side both,
    // no-bots".
    zbook::CountsFileWriter writer([&](const std::string &bytes) { out << bytes; },
                                   {16, zbook::SideFilter::Both, "no-bots", games});
    zbook::CountsEncoder encoder;
    for (const PairTotals &totals : pairs)
        encoder.add(totals);
    writer.append(encoder.take(true));
    writer.finish();
}

// The first moves of 10 games: 1. e4 in 7 (won 4, drew 1, lost 2), 1. d4 in 3 (won 1, lost 1, 1 unknown); after
// 1. e4, 5 played e5 and 2 c5.
const std::vector<PairTotals> kPairs = {
    pair("", "e4", 4, 1, 2), pair("", "d4", 1, 0, 1, 1), pair("e4", "e5", 2, 1, 2), pair("e4", "c5", 0, 0, 2),
    pair("e4 e5", "Nf3", 3, 0, 0),
};

} // namespace

// initTestCase, which Qt Test runs before the other slots, writes counts.bin into the shared
// temporary folder; the tests only read that file and give the files they make names of their own.
class TestToolCounts : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    std::string path(const char *name) const { return temp_.filePath(name).toStdString(); }

private slots:
    void initTestCase()
    {
        // Named as a book: a counts file is told by its first bytes.
        write_counts(path("counts.bin"), kPairs, 10);
    }

    void probe_shows_games_results_and_score()
    {
        // Share is games over the position's games: 7 / 10 = 70.0%. Score counts a draw as half
        // and leaves unknown results out: e4 has (4 + 0.5) / 7 = 64.3%, d4 has 1 / 2 = 50.0%,
        // where dividing by all 3 games would give 33.3%.
        ToolRun run = run_tool({"probe", path("counts.bin")});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(QString::fromStdString(run.out),
                 "position: rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -\n"
                 "key:      463b96181691fc9c\n"
                 "moves:    2, in 10 games; won, drawn, lost and score for the side that played the move\n"
                 "\n"
                 "san      uci         games   share      won    drawn     lost  unknown   score\n"
                 "e4       e2e4            7   70.0%        4        1        2        0   64.3%\n"
                 "d4       d2d4            3   30.0%        1        0        1        1   50.0%\n");
        // Here the position's 7 games differ from the file's 10, which shows what the share is
        // taken of: 5 / 7 = 71.43 and 2 / 7 = 28.57.
        run = run_tool({"probe", path("counts.bin"), "--moves", "e4", "--json"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(QString::fromStdString(run.out),
                 "{\"fen\":\"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -\",\"key\":\"823c9b50fd114196\","
                 "\"in_counts\":true,\"games\":7,\"moves\":["
                 "{\"san\":\"e5\",\"uci\":\"e7e5\",\"polyglot_move\":3364,\"games\":5,\"wins\":2,\"draws\":1,"
                 "\"losses\":2,\"unknown\":0,\"share\":71.43,\"score\":50.00,\"legal\":true},"
                 "{\"san\":\"c5\",\"uci\":\"c7c5\",\"polyglot_move\":3234,\"games\":2,\"wins\":0,\"draws\":0,"
                 "\"losses\":2,\"unknown\":0,\"share\":28.57,\"score\":0.00,\"legal\":true}]}\n");
        // A legal move that leads to a position without pairs is an answer, not an error, hence
        // exit code 0.
        run = run_tool({"probe", path("counts.bin"), "--moves", "a3"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.find("not in the counts\n") != std::string::npos);
    }

    void info_and_tree_read_counts()
    {
        // The totals add up all five pairs: 7 + 3 + 5 + 2 + 3 = 20 moves played. The three
        // positions are the start, after e4 and after e4 e5.
        ToolRun run = run_tool({"info", path("counts.bin")});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(line_of(run.out, "counted:"), QString("10 games, max-ply 16, side both, no-bots"));
        QCOMPARE(line_of(run.out, "positions:"), QString("3"));
        QCOMPARE(line_of(run.out, "moves:"),
                 QString("20 played: 10 won, 2 drawn, 7 lost, 1 of unknown result, by the side that played them"));
        QVERIFY(line_of(run.out, "size:").contains("5 pairs in 1 block"));
        // The lowest shares, c5 with 28.57% and d4 with 30%, still pass 25%, so every pair appears
        // in the tree.
        run = run_tool({"tree", path("counts.bin"), "--min-share", "25"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.find("[Event \"Counts tree of counts.bin\"]") != std::string::npos, run.out.c_str());
        QVERIFY2(run.out.find("\n1. e4 (1. d4) 1... e5 (1... c5) 2. Nf3 *\n") != std::string::npos, run.out.c_str());
    }

    // Positions looked up one after another, across many blocks and back again, as tree does.
    void positions_are_found_across_blocks()
    {
        std::vector<PairTotals> pairs = kPairs;
        // Multiplying by an odd constant modulo 2^64 gives each i a different key, spread over the
        // whole range, so sorting scatters the real pairs among the filler.
        for (std::uint64_t i = 0; i < 20000; ++i)
            pairs.push_back({i * 0x9E3779B97F4A7C15ull, std::uint16_t(i % 100), 1, 0, 0, 0});
        write_counts(path("many.zcounts"), pairs, 20010);
        // The tree must match the small file's: shares are taken within a position, as 7 of 20010
        // games would drop e4.
        const ToolRun run = run_tool({"tree", path("many.zcounts"), "--min-share", "25"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.find("\n1. e4 (1. d4) 1... e5 (1... c5) 2. Nf3 *\n") != std::string::npos, run.out.c_str());
    }

    void damaged_counts_are_refused_by_name()
    {
        std::ifstream in(path("counts.bin"), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tool opens it. Only the end is cut; the first bytes, which mark it
        // as a counts file, stay.
        std::ofstream(path("cut.zcounts"), std::ios::binary) << bytes.substr(0, bytes.size() - 3);
        for (const char *command : {"info", "probe", "tree"}) {
            const ToolRun run = run_tool({command, path("cut.zcounts")});
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(QString::fromStdString(run.err),
                     QString::fromStdString("Error: the counts file " + path("cut.zcounts") +
                                            " is cut short: its trailer is missing\n"));
        }
    }
};

QTEST_APPLESS_MAIN(TestToolCounts)
#include "test_tool_counts.moc"
