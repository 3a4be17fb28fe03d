// Generated games through our own reader and recorder: every game recorded whole, each ending true to the
// final position, and the database shaped as promised (concentrated openings, distinct games, clean text).
#include "pgn/pgn_reader.h"
#include "count/recorder.h"
#include "chess/movegen.h"
#include "chess/position.h"
#include "game_generator.h"

#include <QtTest>

#include <map>
#include <set>
#include <sstream>

using namespace zbook;
using namespace zbook::gamegen;

namespace {

constexpr std::uint64_t SEED = 42;
constexpr int GAMES = 3000;

std::vector<PgnGame> read_games(const std::string &pgn) {
    std::vector<PgnGame> games;
    PgnReader reader;
    const PgnReader::GameSink sink = [&](const PgnGame &game) { games.push_back(game); };
    // Blocks of an odd size, so games and comments straddle block ends.
    for (std::size_t i = 0; i < pgn.size(); i += 65521)
        reader.feed(pgn.data() + i, std::min<std::size_t>(65521, pgn.size() - i), sink);
    reader.finish(sink);
    return games;
}

int material(const Position &pos, Color c) {
    static const int values[] = {0, 1, 3, 3, 5, 9, 0};
    int sum = 0;
    for (int s = 0; s < 64; ++s)
        if (pos.piece_on(Square(s)) != NO_PIECE && color_of(pos.piece_on(Square(s))) == c)
            sum += values[type_of(pos.piece_on(Square(s)))];
    return sum;
}

bool bare(const Position &pos) {
    if (pos.pieces(PAWN) | pos.pieces(ROOK) | pos.pieces(QUEEN))
        return false;
    const Bitboard minors = pos.pieces(KNIGHT) | pos.pieces(BISHOP);
    const Bitboard dark = 0xAA55AA55AA55AA55ULL;
    return (minors & (minors - 1)) == 0 || (!pos.pieces(KNIGHT) && (!(minors & dark) || !(minors & ~dark)));
}

} // namespace

class GeneratedGamesTest : public QObject {
    Q_OBJECT
private slots:
    void all_recorded_data();
    void all_recorded();
    void endings_follow_from_the_play();
    void deterministic_and_distinct();
    void openings_concentrated();
    void text_shape();
    void tags_spread();
};

void GeneratedGamesTest::all_recorded_data() {
    QTest::addColumn<bool>("clock");
    QTest::addColumn<bool>("eval");
    QTest::newRow("plain") << false << false;
    QTest::newRow("clock and eval") << true << true;
}

// Every game read and recorded to its last move, with its token count and result as its tags say.
void GeneratedGamesTest::all_recorded() {
    QFETCH(bool, clock);
    QFETCH(bool, eval);
    std::ostringstream out;
    QVERIFY(write_games(out, SEED, GAMES, {clock, eval}));
    const std::vector<PgnGame> games = read_games(out.str());
    QCOMPARE(int(games.size()), GAMES);

    PairTable pairs;
    for (const PgnGame &game : games) {
        const GameOutcome outcome = record_game(game, {1000, SideFilter::Both}, pairs);
        if (outcome.status != GameStatus::Recorded)
            QFAIL(("line " + std::to_string(outcome.line) + ": " + outcome.reason).c_str());
        QVERIFY(!game.unclosed);
        QCOMPARE(int(game.tokens.size()), std::stoi(std::string(*game.tag("PlyCount"))));
        QVERIFY(game.termination);
        QCOMPARE(*game.termination, *parse_result(*game.tag("Result")));
    }
}

// Replays each game on its own and checks that the end the generator reports holds in the final position, that
// the result follows from it, and that no draw rule had ended the game earlier.
void GeneratedGamesTest::endings_follow_from_the_play() {
    GameGenerator generator(SEED);
    std::map<Ending, int> seen;
    std::set<int> capped_lengths;
    int longest = 0;
    for (int index = 0; index < GAMES; ++index) {
        std::string pgn;
        const Ending ending = generator.append_game(std::uint64_t(index), pgn);
        ++seen[ending];
        const std::vector<PgnGame> games = read_games(pgn);
        QCOMPARE(int(games.size()), 1);
        const PgnGame &game = games[0];
        longest = std::max(longest, int(game.tokens.size()));
        const auto fail = [&](const char *what) { QFAIL((std::string(what) + " in game " + pgn).c_str()); };

        Position pos = Position::start();
        std::map<std::uint64_t, int> occurrences{{pos.key(), 1}};
        int quiet_plies = 0;
        for (std::size_t i = 0; i < game.tokens.size(); ++i) {
            const auto m = pos.parse_move(game.text(game.tokens[i]));
            if (!m)
                return fail("unplayable move");
            const bool resets = (m->kind() != MoveKind::CASTLING && pos.piece_on(m->to()) != NO_PIECE) ||
                                type_of(pos.piece_on(m->from())) == PAWN;
            quiet_plies = resets ? 0 : quiet_plies + 1;
            pos.play(*m);
            const bool last = i + 1 == game.tokens.size();
            if (!last && (++occurrences[pos.key()] == 3 || quiet_plies == 100 || bare(pos)))
                return fail("a draw rule ended the game before its last move");
            if (last)
                ++occurrences[pos.key()];
        }

        MoveList legal;
        generate_legal_moves(pos, legal);
        const Color loser = pos.side_to_move();
        const GameResult won_by_other = loser == WHITE ? GameResult::BlackWins : GameResult::WhiteWins;
        GameResult expected = GameResult::Draw;
        bool holds = legal.size > 0;
        switch (ending) {
        case Ending::Checkmate:
            holds = !legal.size && pos.checkers();
            expected = won_by_other;
            break;
        case Ending::Stalemate: holds = !legal.size && !pos.checkers(); break;
        case Ending::Repetition: holds &= occurrences[pos.key()] == 3; break;
        case Ending::FiftyMoves: holds &= quiet_plies == 100; break;
        case Ending::InsufficientMaterial: holds &= bare(pos); break;
        case Ending::Resignation:
            holds &= material(pos, loser) < material(pos, ~loser);
            expected = won_by_other;
            break;
        case Ending::MoveCap: capped_lengths.insert(int(game.tokens.size())); break;
        }
        if (!holds)
            return fail("the reported end does not hold");
        if (game.result() != expected)
            return fail("the result does not follow from the end");
    }
    // Capped games all stop at one length, which no game passes.
    QCOMPARE(int(capped_lengths.size()), 1);
    QCOMPARE(*capped_lengths.begin(), longest);
    // The sample holds the common ends; stalemate and bare kings are too rare to be sure of.
    for (Ending common : {Ending::Checkmate, Ending::Repetition, Ending::FiftyMoves, Ending::Resignation,
                          Ending::MoveCap})
        QVERIFY2(seen[common] > 0, std::to_string(int(common)).c_str());
    QVERIFY(seen[Ending::Resignation] > GAMES / 2);
}

// The same seed and index give the same bytes, one at a time or in a stream; games and seeds differ.
void GeneratedGamesTest::deterministic_and_distinct() {
    std::ostringstream out;
    QVERIFY(write_games(out, SEED, 200, {true, false}));
    std::string one_by_one;
    for (std::uint64_t index = 0; index < 200; ++index)
        one_by_one += generate_game(SEED, index, {true, false});
    QVERIFY(out.str() == one_by_one);
    QVERIFY(generate_game(SEED, 7) != generate_game(SEED + 1, 7));

    std::set<std::string> movetexts;
    double plies = 0;
    GameGenerator generator(SEED + 1);
    for (int index = 0; index < GAMES; ++index) {
        std::string pgn;
        generator.append_game(std::uint64_t(index), pgn);
        movetexts.insert(pgn.substr(pgn.find("\n\n")));
        plies += std::stoi(pgn.substr(pgn.find("[PlyCount \"") + 11));
    }
    QCOMPARE(int(movetexts.size()), GAMES);
    QVERIFY2(plies / GAMES > 75 && plies / GAMES < 95, std::to_string(plies / GAMES).c_str());
}

// Early plies follow few lines, as in real databases, and the same position always offers the same choice
// (transpositions included); games part soon after.
void GeneratedGamesTest::openings_concentrated() {
    std::ostringstream out;
    QVERIFY(write_games(out, SEED, GAMES));
    std::set<std::uint64_t> at_ply[31];
    std::map<std::uint64_t, std::set<std::uint16_t>> replies_at_ply_4;
    for (const PgnGame &game : read_games(out.str())) {
        Position pos = Position::start();
        for (std::size_t ply = 0; ply < game.tokens.size() && ply <= 30; ++ply) {
            at_ply[ply].insert(pos.key());
            const Move m = *pos.parse_move(game.text(game.tokens[ply]));
            if (ply == 4)
                replies_at_ply_4[pos.key()].insert(m.data);
            pos.play(m);
        }
    }
    QCOMPARE(int(at_ply[0].size()), 1);
    QVERIFY2(at_ply[4].size() < GAMES / 10, std::to_string(at_ply[4].size()).c_str());
    QVERIFY2(at_ply[8].size() < GAMES * 2 / 3, std::to_string(at_ply[8].size()).c_str());
    QVERIFY2(at_ply[30].size() > GAMES * 9 / 10, std::to_string(at_ply[30].size()).c_str());
    // At ply 4 every game is still in its opening, where a position offers at most five moves.
    for (const auto &[key, replies] : replies_at_ply_4)
        QVERIFY(replies.size() <= 5);
}

// The tag roster in order with the added tags, lines within 80 columns, comments in lichess form.
void GeneratedGamesTest::text_shape() {
    const std::string pgn = generate_game(SEED, 3, {true, true});
    QStringList lines = QString::fromStdString(pgn).split('\n');
    lines.removeIf(
        [](const QString &line) { return line.startsWith("[WhiteTitle ") || line.startsWith("[BlackTitle "); });
    const QStringList names = {"Event", "Site", "Date", "Round", "White", "Black", "Result", "UTCDate",
                               "WhiteElo", "BlackElo", "ECO", "TimeControl", "PlyCount"};
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(lines[i].startsWith("[" + names[i] + " \""), qPrintable(lines[i]));
    QVERIFY(QRegularExpression(R"(^\[ECO "[A-E]\d\d"\]$)").match(lines[10]).hasMatch());
    const QRegularExpressionMatch base = QRegularExpression(R"(^\[TimeControl "(\d+)\+\d+"\]$)").match(lines[11]);
    QVERIFY2(base.hasMatch(), qPrintable(lines[11]));
    QVERIFY(lines[names.size()].isEmpty());
    for (const QString &line : lines)
        QVERIFY2(line.size() <= 80, qPrintable(line));
    QVERIFY(pgn.compare(pgn.size() - 2, 2, "\n\n") == 0);

    const QString movetext = lines.mid(names.size() + 1).join(' ');
    const QRegularExpressionMatch first_two = QRegularExpression(
        R"(^1\. \S+ \{ \[%eval -?\d+\.\d\d\] \[%clk (\d):(\d\d):(\d\d)\] \} 1\.\.\. \S+ \{)").match(movetext);
    QVERIFY2(first_two.hasMatch(), qPrintable(movetext.left(80)));
    const int first_clock = first_two.captured(1).toInt() * 3600 + first_two.captured(2).toInt() * 60 +
                            first_two.captured(3).toInt();
    QVERIFY(first_clock <= base.captured(1).toInt() + 60);
    const int plies = lines[12].mid(11).chopped(2).toInt();
    QCOMPARE(int(movetext.count("[%clk ")), plies);
}

// Tags spread as on a large server: ratings from 800 to 3000, every speed, a few BOT accounts.
void GeneratedGamesTest::tags_spread() {
    std::ostringstream out;
    QVERIFY(write_games(out, SEED, GAMES, {}));
    std::map<std::string, int> time_controls;
    int lowest = 9999, highest = 0, bots = 0, dated = 0;
    for (const PgnGame &game : read_games(out.str())) {
        for (const char *elo : {"WhiteElo", "BlackElo"}) {
            const int rating = std::stoi(std::string(*game.tag(elo)));
            lowest = std::min(lowest, rating);
            highest = std::max(highest, rating);
        }
        ++time_controls[std::string(*game.tag("TimeControl"))];
        bots += game.tag("WhiteTitle") == std::string_view("BOT") || game.tag("BlackTitle") == std::string_view("BOT");
        dated += game.tag("UTCDate") == game.tag("Date");
    }
    QVERIFY2(lowest >= 800 && lowest < 1000 && highest <= 3000 && highest > 2600,
             qPrintable(QString("%1-%2").arg(lowest).arg(highest)));
    for (const char *control : {"15+0", "60+0", "180+0", "600+0", "1800+0", "-"})
        QVERIFY2(time_controls[control] > 0, control);
    QVERIFY2(bots > GAMES / 100 && bots < GAMES / 10, qPrintable(QString::number(bots)));
    QCOMPARE(dated, GAMES);
}

QTEST_APPLESS_MAIN(GeneratedGamesTest)
#include "test_generated_games.moc"
