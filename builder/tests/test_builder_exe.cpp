// The builder executable from outside: books worked out by hand, exit codes and messages, replacement of an
// earlier book, compressed files and archives, and an extra end-to-end run over the real collections when they
// lie beside the repository (test_builder_collections covers the same rules with files made here).
#include "archive_fixtures.h"
#include "builder_run.h"
#include "chess/movegen.h"

#include <QtTest>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

// Polyglot keys (from the format's published test positions) and move codes, worked out by hand.
constexpr const char *START = "463b96181691fc9c";        // start position
// The eight bytes of each key are spelled here in the order the book stores them, so comparing the
// strings as text gives the order of the entries: 0756 (1. e4 d5), then 22a4, 463b (start), 662f,
// 823c (1. e4). The expected bytes in book_bytes_data must be joined in that order, not in the
// order of play.
constexpr const char *AFTER_E4 = "823c9b50fd114196";     // 1. e4
constexpr const char *AFTER_E4_D5 = "0756b94461c50fb0";  // 1. e4 d5
constexpr const char *AFTER_E5 = "662fafb965db29d4";     // 1. e4 d5 2. e5
constexpr const char *AFTER_F5 = "22a48b5a8e47ff78";     // 1. e4 d5 2. e5 f5
// A code packs, from the lowest bits up, the target file, target row, source file and source row
// in three bits each, counted from 0. E2E4 is 0x031C: the low six bits are 28, which is e4 (row 3,
// file 4), and the next six are 12, which is e2 (row 1, file 4).
constexpr quint16 E2E4 = 0x031C, D2D4 = 0x02DB, G1F3 = 0x0195, D7D5 = 0x0CE3, E4D5 = 0x0723, E4E5 = 0x0724,
                  F7F5 = 0x0D65, E5F6 = 0x092D;
// Castling and promotion from r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - (keys from the published Zobrist constants).
constexpr const char *CASTLES = "f805d16914937b24";
constexpr const char *AFTER_WHITE_CASTLED = "c028944a47b174bc";  // 1. O-O-O
constexpr const char *AFTER_BOTH_CASTLED = "ca8079fd92e89d57";   // 1. O-O-O O-O
// Castling is stored as the king moving to its own rook's square, so 1. O-O-O is e1a1 and not
// e1c1. The three bits above the source square hold the promotion piece, 4 for a queen: 0x4C79 is
// 4 there, then 49 (b7) and 57 (b8).
constexpr quint16 E1A1 = 0x0100, E8H8 = 0x0F3F, B7B8Q = 0x4C79, B7A8Q = 0x4C78;

constexpr const char *NO_REAL_COLLECTIONS = "the real collections are not in ../shared/data/real beside the "
                                            "repository; test_builder_collections covers the same rules with a "
                                            "fixture and generated games";

// Builds one 16-byte book record: key, move, weight and four zero bytes. Tests join several with +
// to spell a whole book, so the caller is responsible for the order of the records; nothing here
// sorts them.
QByteArray entry(const char *key, quint16 move, quint16 weight)
{
    QByteArray bytes = QByteArray::fromHex(key);
    // Both numbers go in high byte first, as the format wants, whatever the byte order of the
    // machine: move 0x031C becomes 03 1C, and weight 6 becomes 00 06.
    for (quint16 value : {move, weight}) {
        bytes.append(char(value >> 8));
        bytes.append(char(value & 0xFF));
    }
    return bytes + QByteArray(4, '\0');
}

// Distinct games of random legal moves in coordinate notation, so that nearly every position is new.
QByteArray random_games(int games, std::uint64_t seed)
{
    // The generator's sequence is fixed by the C++ standard, and the code takes plain remainders
    // instead of library distributions, whose results may differ between libraries. The same seed
    // therefore gives the same choices wherever the tests are built.
    std::mt19937_64 random(seed);
    QByteArray pgn;
    for (int g = 0; g < games; ++g) {
        zbook::Position position = zbook::Position::start();
        // Between 20 and 99 plies, so a test that wants every move recorded needs a --max-ply of
        // at least 99.
        const int plies = 20 + int(random() % 80);
        for (int ply = 0; ply < plies; ++ply) {
            zbook::MoveList moves;
            zbook::generate_legal_moves(position, moves);
            // Mate or stalemate: there is nothing left to choose, and the remainder below would
            // divide by zero. The game simply ends early and still gets a result.
            if (moves.size == 0)
                break;
            const zbook::Move move = moves.moves[random() % unsigned(moves.size)];
            // For castling, move.to() is the rook's square, while coordinate notation names the
            // square where the king lands. A target on file 7 becomes file 6 and the other one
            // file 2, on the same rank: e1 to h1 is written e1g1, e8 to a8 is written e8c8.
            const zbook::Square to = move.kind() == zbook::MoveKind::CASTLING
                                         ? zbook::make_square(zbook::file_of(move.to()) == 7 ? 6 : 2,
                                                              zbook::rank_of(move.to()))
                                         : move.to();
            for (zbook::Square s : {move.from(), to})
                pgn += char('a' + zbook::file_of(s)) + QByteArray(1, char('1' + zbook::rank_of(s)));
            // The letter is looked up by the distance from KNIGHT, which relies on knight, bishop,
            // rook and queen having consecutive values in that order.
            if (move.kind() == zbook::MoveKind::PROMOTION)
                pgn += "nbrq"[move.promotion() - zbook::KNIGHT];
            // No move numbers or tags are written, only moves, with a line break after every
            // twelfth ply. The reader must tell the games apart by their results alone.
            pgn += ply % 12 == 11 ? '\n' : ' ';
            position.play(move);
        }
        pgn += QByteArray(g % 3 == 0 ? "1-0" : g % 3 == 1 ? "0-1" : "1/2-1/2") + "\n\n";
    }
    return pgn;
}

// Games of every result, and some damaged ones.
QByteArray varied_games(int count)
{
    static const char *const openings[] = {"1. e4 e5 2. Nf3 Nc6 3. Bb5 a6", "1. d4 Nf6 2. c4 e6 3. Nc3 Bb4",
                                           "1. e4 c5 2. Nf3 d6 3. d4 cxd4", "1. c4 e5 2. Nc3 Nf6 3. g3 d5",
                                           "1. e4 e5 2. Ke3 Nc6"};
    static const char *const results[] = {"1-0", "0-1", "1/2-1/2", "*"};
    QByteArray pgn;
    for (int i = 0; i < count; ++i)
        pgn += QByteArray("[Event \"") + QByteArray::number(i) + "\"]\n\n" + openings[i % 5] + " " +
               results[i % 4] + "\n\n";
    return pgn;
}

} // namespace

// Each test writes its input files, starts the builder as a separate process and judges it by exit
// code, standard output, standard error and the bytes of the book. Qt Test calls the private slots
// one after another on a single object; book_bytes_data is not a test but supplies the rows for
// book_bytes.
class TestBuilderExe : public QObject {
    Q_OBJECT

private:
    // One folder serves all tests and goes away with the object. Some file names are used by more
    // than one test, such as many.pgn and many.bin, so a test must write its input before it runs
    // the builder and must not count on what an earlier one left.
    QTemporaryDir temp;

    QString path(const QString &name) const { return temp.filePath(name); }

private slots:
    // Each row is a PGN text, extra options and the exact book expected. Unless a row says
    // otherwise, a win for the side that moves counts 2, a draw or unknown result 1 and a loss 0;
    // a move needs two occurrences, and a move of weight 0 gets no entry.
    void book_bytes_data()
    {
        QTest::addColumn<QByteArray>("pgn");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");

        // 1. e4 is won (2), lost (0), drawn (1), unfinished (1) and won by its Result tag alone
        // (2), which makes 6. For 1... d5 the same five games give 0 + 2 + 1 + 1 + 0 = 4. 1. d4
        // only lost, so it is absent although --min-count 1 would let it in.
        QTest::newRow("weights from the mover's side")
            << QByteArray("1. e4 d5 1-0\n1. e4 d5 0-1\n1. e4 d5 1/2-1/2\n1. e4 d5 *\n"
                          "[Result \"1-0\"]\n1. e4 d5\n\n[Result \"0-1\"]\n1. d4\n")
            << QStringList{"--min-count", "1", "--max-ply", "2"}
            << entry(START, E2E4, 6) + entry(AFTER_E4, D7D5, 4);
        QTest::newRow("min-count") << QByteArray("1. e4 1-0\n1. e4 1-0\n1. d4 1-0\n") << QStringList{}
                                   << entry(START, E2E4, 4);
        // d4 and e4 both weigh 2, so the lower code 0x02DB comes before 0x031C. Nf3 has the lowest
        // code of all, 0x0195, yet stands last because its weight of 1 is compared first.
        QTest::newRow("order: weight down, then move code up")
            << QByteArray("1. e4 1-0\n1. Nf3 1/2-1/2\n1. d4 1-0\n") << QStringList{"--min-count", "1"}
            << entry(START, D2D4, 2) + entry(START, E2E4, 2) + entry(START, G1F3, 1);
        QTest::newRow("ply limit") << QByteArray("1. e4 d5 2. exd5 1/2-1/2") << QStringList{"--min-count", "1", "--max-ply", "2"}
                                   << entry(START, E2E4, 1) + entry(AFTER_E4, D7D5, 1);
        QTest::newRow("keys in ascending order")
            << QByteArray("1. e4 d5 2. exd5 1/2-1/2") << QStringList{"--min-count", "1", "--max-ply", "3"}
            << entry(AFTER_E4_D5, E4D5, 1) + entry(START, E2E4, 1) + entry(AFTER_E4, D7D5, 1);
        QTest::newRow("only white") << QByteArray("1. e4 d5 2. exd5 1/2-1/2")
                                    << QStringList{"--min-count", "1", "--only-white"}
                                    << entry(AFTER_E4_D5, E4D5, 1) + entry(START, E2E4, 1);
        QTest::newRow("only black") << QByteArray("1. e4 d5 2. exd5 1/2-1/2")
                                    << QStringList{"--min-count", "1", "--only-black"} << entry(AFTER_E4, D7D5, 1);
        // Each position is scaled by its own heaviest move. At the start e4 weighs 2 and d4 weighs
        // 1, so d4 becomes 65535 / 2 = 32767.5, rounded up to 32768. After 1. e4 the only reply is
        // itself the heaviest and gets 65535.
        QTest::newRow("linear65535 per position")
            << QByteArray("1. e4 1-0\n1. d4 *\n1. e4 d5 0-1\n")
            << QStringList{"--min-count", "1", "--normalize", "linear65535"}
            << entry(START, E2E4, 65535) + entry(START, D2D4, 32768) + entry(AFTER_E4, D7D5, 65535);
        QTest::newRow("none writes raw weights") << QByteArray("1. e4 1-0\n1. d4 *\n1. e4 d5 0-1\n")
                                                 << QStringList{"--min-count", "1", "--normalize", "none"}
                                                 << entry(START, E2E4, 2) + entry(START, D2D4, 1) + entry(AFTER_E4, D7D5, 2);
        // 1. e4 won twice and lost once, 1. d4 lost twice, 1. Nf3 drawn once and unfinished once.
        const QByteArray results("1. e4 1-0\n1. d4 0-1\n1. e4 0-1\n1. Nf3 1/2-1/2\n1. e4 1-0\n1. d4 0-1\n1. Nf3 *\n");
        const QStringList first_moves{"--min-count", "1", "--max-ply", "1"};
        // Points leave out 1. d4, which only lost. In the next row it is back with 2, as games are
        // counted whatever their result; it then ties with Nf3 and follows it because its move
        // code is higher.
        QTest::newRow("weight points") << results << first_moves + QStringList{"--weight", "points"}
                                       << entry(START, E2E4, 4) + entry(START, G1F3, 2);
        QTest::newRow("weight games") << results << first_moves + QStringList{"--weight", "games"}
                                      << entry(START, E2E4, 3) + entry(START, G1F3, 2) + entry(START, D2D4, 2);
        QTest::newRow("weight uniform") << results << first_moves + QStringList{"--weight", "uniform"}
                                        << entry(START, G1F3, 1) + entry(START, D2D4, 1) + entry(START, E2E4, 1);
        // The score is the share of the points that could be won: e4 has 4 of 6 (66.67 %), Nf3 has
        // 2 of 4 (50 %) and d4 none. A move exactly at the limit stays, so Nf3 is kept here; the
        // next row's limit of 66.66 drops it and keeps e4 by a hair.
        QTest::newRow("min-score 50: an unknown result counts as a draw")
            << results << first_moves + QStringList{"--min-score", "50", "--weight", "uniform"}
            << entry(START, G1F3, 1) + entry(START, E2E4, 1);
        QTest::newRow("min-score 66.66 keeps two thirds, with min-count")
            << results << QStringList{"--max-ply", "1", "--min-score", "66.66", "--weight", "games"}
            << entry(START, E2E4, 3);
        // Two games against three: 2 / 3 of 65535 is exactly 43690, so this row does not depend on
        // how halves are rounded.
        QTest::newRow("weight games, linear65535")
            << results << first_moves + QStringList{"--weight", "games", "--normalize", "linear65535"}
            << entry(START, E2E4, 65535) + entry(START, G1F3, 43690) + entry(START, D2D4, 43690);
        // 32768 wins weigh 65536, one more than two bytes can hold. Only that entry is cut to
        // 65535; the single unfinished 1. d4 keeps its 1 and is not scaled along with it.
        QTest::newRow("cap") << QByteArray("1. e4 1-0\n").repeated(32768) + "1. d4 *\n"
                             << QStringList{"--min-count", "1"} << entry(START, E2E4, 65535) + entry(START, D2D4, 1);
        // Plies are counted from the position in the tag, not from move 1 of the game: --max-ply 1
        // admits 1... d5 and stops before exd5. The key equals the one after 1. e4 because a
        // Polyglot key takes in an en passant file only when a pawn of the side to move stands
        // beside the pushed pawn.
        QTest::newRow("start from a FEN tag")
            << QByteArray("[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\"]\n1... d5 2. exd5 *")
            << QStringList{"--min-count", "1", "--max-ply", "1"} << entry(AFTER_E4, D7D5, 1);
        // The knights go home and the start position returns within the same game, so 1. Nf3
        // occurs twice there. Occurrences are counted, not games, and that is enough for the
        // default --min-count of 2; the other moves occur once and drop out.
        QTest::newRow("repetitions count") << QByteArray("1. Nf3 Nf6 2. Ng1 Ng8 3. Nf3 *") << QStringList{}
                                           << entry(START, G1F3, 2);
        QTest::newRow("null move ends the record") << QByteArray("1. e4 -- 2. d4 1-0\n1. e4 Z0 2. d4 1-0")
                                                   << QStringList{"--min-count", "1"} << entry(START, E2E4, 4);
        QTest::newRow("damaged game keeps its earlier moves")
            << QByteArray("1. e4 Ke2 2. d4 1-0") << QStringList{"--min-count", "1"} << entry(START, E2E4, 2);
        // Only the middle game counts: the first names another variant and the board of the third
        // has no kings. The value STANDARD shows that letter case does not matter.
        QTest::newRow("skipped games")
            << QByteArray("[Variant \"chess960\"]\n1. e4 1-0\n\n[Variant \"STANDARD\"]\n1. d4 1-0\n\n"
                          "[FEN \"8/8/8/8/8/8/8/8 w - - 0 1\"]\n1. e4 1-0\n")
            << QStringList{"--min-count", "1"} << entry(START, D2D4, 2);
        // Blanks and tabs around the value are ignored, and "From Position" is accepted together
        // with its FEN. The last game adds nothing: 1. d4 won, so had it been recorded, the start
        // position would hold a second entry of weight 2.
        QTest::newRow("variants that are standard chess")
            << QByteArray("[Variant \"normal\"]\n1. e4 1-0\n\n[Variant \" Standard\t\"]\n1. e4 0-1\n\n"
                          "[Variant \"From Position\"]\n"
                          "[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\"]\n"
                          "1... d5 0-1\n\n[Variant \"fromposition\"]\n1. d4 1-0\n")
            << QStringList{"--min-count", "1"} << entry(START, E2E4, 2) + entry(AFTER_E4, D7D5, 2);
        // The quotes inside the name spoil the tag, but the line still ends the game before it.
        // That game has no result, so e4 and d5 get 1 each, and the won 1. d4 is counted from the
        // start position instead of being read as a further move of the first game.
        QTest::newRow("a badly formed tag line ends a game without a result")
            << QByteArray("[Event \"a\"]\n1. e4 d5\n[White \"Carlsen, Magnus \"Dr\"\"]\n1. d4 1-0\n")
            << QStringList{"--min-count", "1", "--max-ply", "2"}
            << entry(START, D2D4, 2) + entry(START, E2E4, 1) + entry(AFTER_E4, D7D5, 1);
        QTest::newRow("a tag line ends a game inside a variation left open")
            << QByteArray("1. e4 d5 (1... e5\n[White \"Carlsen, Magnus \"Dr\"\"]\n1. d4 1-0\n")
            << QStringList{"--min-count", "1"}
            << entry(START, D2D4, 2) + entry(START, E2E4, 1) + entry(AFTER_E4, D7D5, 1);
        // The last literal is split after the mark because a hexadecimal escape takes every hex
        // digit that follows: without the break, the 1 of "1. Nf3" would become part of the
        // escape. All three games are won, so the entries weigh 2 each and are ordered by move
        // code.
        QTest::newRow("files joined with their byte-order marks")
            << QByteArray("1. e4 1-0\n\xEF\xBB\xBF[Event \"b\"]\n1. d4 1-0\n\xEF\xBB\xBF" "1. Nf3 1-0\n")
            << QStringList{"--min-count", "1"} << entry(START, G1F3, 2) + entry(START, D2D4, 2) + entry(START, E2E4, 2);
        // Every game is drawn, so each move weighs 1 and only reading and order are at stake. The
        // records follow the keys: 0756, 22a4, 463b twice, 662f, 823c, c028, ca80 and f805 twice.
        // Within the last position e1a1 (0x0100) comes before b7a8 with promotion (0x4C78).
        QTest::newRow("figurines, o-o, promotions after / and in ( ), glued ep")
            << QByteArray("1. ♙e4 ♟d5 2. e5 f5 3. exf6ep 1/2-1/2\n1. ♘f3 1/2-1/2\n"
                          "[FEN \"r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1\"]\n1. o-o-o o-o 2. b8(Q) 1/2-1/2\n"
                          "[FEN \"r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1\"]\n1. bxa8/q 1/2-1/2\n")
            << QStringList{"--min-count", "1"}
            << entry(AFTER_E4_D5, E4E5, 1) + entry(AFTER_F5, E5F6, 1) + entry(START, G1F3, 1) + entry(START, E2E4, 1) +
                   entry(AFTER_E5, F7F5, 1) + entry(AFTER_E4, D7D5, 1) + entry(AFTER_WHITE_CASTLED, E8H8, 1) +
                   entry(AFTER_BOTH_CASTLED, B7B8Q, 1) + entry(CASTLES, E1A1, 1) + entry(CASTLES, B7A8Q, 1);
        QTest::newRow("draws written 1/2 and ½-½")
            << QByteArray("1. e4 1/2\n1. d4 ½-½\n1. Nf3 1-0\n") << QStringList{"--min-count", "1"}
            << entry(START, G1F3, 2) + entry(START, D2D4, 1) + entry(START, E2E4, 1);
        // Two games with the same three plies, both won by White, so e4 and exd5 get 2 + 2 = 4 and
        // d5 gets nothing. The first uses CR LF and the second a lone CR, which must also end the
        // % line and the ; comment; otherwise these would swallow the tag or the move on the next
        // line.
        QTest::newRow("messy but readable")
            << QByteArray("\xEF\xBB\xBF[Event \"x\"]\r\n\r\n1.e4!? {c} (1. d4 d5) 1...d5 $1 2. exd5!! +- 1-0\r\n"
                          "% skipped line\r[Event \"y\"]\r1. e2-e4 {) ignored} d7d5 ; x\r2. e4xd5 e.p. 1-0")
            << QStringList{"--max-ply", "3"} << entry(AFTER_E4_D5, E4D5, 4) + entry(START, E2E4, 4);
    }

    // Runs once for each row of book_bytes_data, with one thread and with three, since the split
    // of the work must not show in the bytes.
    void book_bytes()
    {
        QFETCH(QByteArray, pgn);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        write_file(path("case.pgn"), pgn);
        // All rows share one output path, so the book of the row before is removed; a run that
        // wrote nothing could otherwise be judged by it.
        QFile::remove(path("case.bin"));
        for (const char *threads : {"1", "3"}) {
            const Run run = run_builder(QStringList{"--pgn", path("case.pgn"), "--output", path("case.bin"),
                                                    "--threads", threads} + args);
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QCOMPARE(read_file(path("case.bin")).toHex(), expected.toHex());
        }
    }

    // Past the memory budget the pairs go to sorted runs on disk, dozens of them here, and are merged back by
    // every thread: the book is the same as one made in memory, whatever the thread count. Of what a killed build
    // left, only our own files are removed.
    void memory_budget_spills_runs_and_keeps_the_bytes()
    {
        // With 20 to 99 plies a game, 15000 games give several hundred thousand distinct
        // positions. The size check below asks for more than 500000 entries, about 8 MB of book,
        // so that a budget of 1 MB is far too small to hold them.
        write_file(path("many.pgn"), random_games(15000, 1));
        // The folder beside the book imitates what a killed build leaves there. The builder may
        // delete run-3.bin but must leave notes.txt alone, and so has to keep the folder as well
        // while that file is in it.
        const QString book = path("spilled.bin"), runs = book + ".runs-0000007b";
        QDir().mkpath(runs);
        write_file(runs + "/run-3.bin", "left by a killed build");
        write_file(runs + "/notes.txt", "not ours");
        const QStringList common{"--pgn", path("many.pgn"), "--max-ply", "1000", "--min-count", "1"};

        const Run in_memory = run_builder(common + QStringList{"--output", path("in-memory.bin")});
        QVERIFY2(in_memory.exit_code == 0, qPrintable(in_memory.err));
        // The book to compare with must come from a build that never touched the disk for sorting,
        // or both sides would have taken the same path.
        QVERIFY(!in_memory.out.contains("sorted run"));
        const QByteArray expected = read_file(path("in-memory.bin"));
        QVERIFY(expected.size() > 16 * 500000);
        for (const char *threads : {"1", "2", "8"}) {
            const Run spilled = run_builder(common + QStringList{"--output", book, "--memory", "1", "--threads", threads});
            QVERIFY2(spilled.exit_code == 0, qPrintable(spilled.err));
            QVERIFY(spilled.out.contains(", memory 1 MB\n"));
            QVERIFY(read_file(book) == expected);
            // This shows two things at once: the old run file was removed, and the runs of this
            // build are gone too.
            QCOMPARE(QDir(runs).entryList(QDir::Files), QStringList{"notes.txt"});
        }
        // Once the foreign file is gone, nothing keeps the folder, and the next build has to
        // remove it altogether.
        QFile::remove(runs + "/notes.txt");
        QVERIFY(run_builder(common + QStringList{"--output", book, "--memory", "1"}).exit_code == 0);
        QVERIFY(!QFileInfo::exists(runs));
    }

    void summary_names_problems_by_file_and_line()
    {
        write_file(path("folder/a.pgn"), "[Event \"a\"]\n\n1. e4 e5\n2. Ke3 1-0\n\n[Event \"b\"]\n1. e4 e5 2. Nf3 *\n");
        write_file(path("folder/sub/b.PGN"), "[Variant \"Atomic\"]\n1. e4 *\n[FEN \"bad\"]\n1. e4 *\n"
                                             "1. e4 {never closed\n");
        write_file(path("folder/ignored.txt"), "1. Zz9 *\n");
        const Run run = run_builder({"--pgn", path("folder"), "--output", path("folder.bin"), "--min-count", "1"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.err, QString());
        const QStringList lines = run.out.split('\n');
        QVERIFY(lines[0].startsWith("ZELKOR-Book-Builder "));
        QVERIFY(lines[0].contains("max-ply 16, min-count 1, normalize cap, side both, threads "));
        QVERIFY2(run.out.contains("Read 2 files, 0.0 MB, 5 games: 1 recorded, 2 damaged, 2 skipped\n"
                                  "  read: a.pgn\n"
                                  "  read: sub/b.PGN\n"
                                  "  damaged: a.pgn:4: illegal move \"Ke3\"\n"
                                  "  skipped: sub/b.PGN:1: variant \"Atomic\" is not standard chess\n"
                                  "  skipped: sub/b.PGN:3: "),
                 qPrintable(run.out));
        QVERIFY(run.out.contains("  damaged: sub/b.PGN:5: comment never closed"));
        QVERIFY(run.out.contains(QRegularExpression("Book: \\d+ entries, \\d+ bytes, written to ")));
        QVERIFY(run.out.contains(QRegularExpression("\nElapsed: [0-9.]+ s\n$")));
    }

    // The first line tells min-score and weight when they are not the defaults; a book that min-score empties
    // says it was in force.
    void weighing_is_told()
    {
        // One win and one loss give 1. e4 a score of exactly 50 % over two games. It passes a
        // limit of 50 and fails one of 50.5, so the second run has no entry left and ends with
        // exit code 3.
        write_file(path("weighed.pgn"), "1. e4 1-0\n1. e4 0-1\n");
        Run run = run_builder({"--pgn", path("weighed.pgn"), "--output", path("weighed.bin"), "--weight", "games",
                               "--min-score", "50"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.section('\n', 0, 0).contains(", min-count 2, min-score 50, weight games, normalize cap, side "
                                                       "both, threads "),
                 qPrintable(run.out));
        run = run_builder({"--pgn", path("weighed.pgn"), "--output", path("weighed.bin"), "--min-score", "50.5"});
        QCOMPARE(run.exit_code, 3);
        QVERIFY(run.out.section('\n', 0, 0).contains(", min-count 2, min-score 50.5, normalize cap, side both, "));
        QCOMPARE(run.err.section('\n', 0, 0),
                 QString("No book written: no entry left (2 games read; min-count 2, min-score 50.5, max-ply 16)"));
        // The weight of 2 is the number of games, as the first run was told to use; had the second
        // run written anything, this file would differ or be empty.
        QCOMPARE(read_file(path("weighed.bin")).toHex(), entry(START, E2E4, 2).toHex());  // the earlier book stays
    }

    void only_the_first_reasons_are_listed()
    {
        // Eight damaged games, one a line: five are listed and the other three only counted. There
        // is no ninth rank, so Qh9 is called unreadable, in contrast to an illegal move such as
        // Ke3, which names a real square.
        write_file(path("many.pgn"), QByteArray("1. e4 e5 2. Qh9 *\n").repeated(8) + "1. e4 *\n");
        const Run run = run_builder({"--pgn", path("many.pgn"), "--output", path("many.bin"), "--min-count", "1"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out.count("  damaged: "), 5);
        QVERIFY(run.out.contains(QString::fromStdString(path("many.pgn").toStdString() + ":1: unreadable move \"Qh9\"")));
        QVERIFY(run.out.contains("  (3 more not shown)\n"));
    }

    // With no book to write, standard error also names what skipped the most games.
    void empty_book_names_the_commonest_skip()
    {
        // Each case is read with the default --min-count of 2, so the lone 1. c4 of the first
        // leaves no entry either. The second case counts a missing black king and a missing white
        // king as the same reason, 2 against 1 for the short FEN. The third checks the singular
        // forms.
        const struct {
            QByteArray pgn;
            QString why;
        } cases[] = {
            {"[Variant \"Atomic\"]\n1. e4 *\n[Variant \"Crazyhouse\"]\n1. e4 *\n"
             "[Variant \"Atomic\"]\n1. d4 *\n1. c4 *\n",
             "3 of 4 games skipped; commonest reason (2 games): variant \"Atomic\" is not standard chess\n"},
            {"[FEN \"8/8/8/8/8/8/8/K7 w - - 0 1\"]\n1. Kb1 *\n[FEN \"k7/8/8/8/8/8/8/8 b - - 0 1\"]\n1... Kb8 *\n"
             "[FEN \"8/8\"]\n1. e4 *\n",
             "3 of 3 games skipped; commonest reason (2 games): bad FEN: a king is missing\n"},
            {"[Variant \"normal \"]\n[FEN \"x\"]\n1. e4 *\n",
             "1 of 1 game skipped; commonest reason (1 game): bad FEN: fewer than 4 fields\n"},
        };
        for (const auto &c : cases) {
            write_file(path("skipped.pgn"), c.pgn);
            for (const char *threads : {"1", "3"}) {
                const Run run = run_builder({"--pgn", path("skipped.pgn"), "--output", path("skipped.bin"), "--threads",
                                             threads});
                QCOMPARE(run.exit_code, 3);
                // The first line tells that no book was written and is cut off here; the rest must
                // match exactly. With three threads the reasons have to be added up over all of
                // them before the commonest is chosen.
                QCOMPARE(run.err.section('\n', 1), c.why);
            }
        }
    }

    // A bad command line gets the line that says what is wrong and one short usage line, both naming the program
    // as it was started; --help the whole usage.
    void usage_errors_exit_2()
    {
        const struct {
            QStringList args;
            QString error;
        } cases[] = {
            {{"--pgn", "x"}, "--output is required"},
            {{"--pgn", "x", "--output", "y", "z"}, "unexpected argument \"z\" (every value follows its option)"},
            {{"--pgn", "x", "--output", "y", "--max-ply", "+3"}, "--max-ply needs a whole number of plain digits, "
                                                                 "not \"+3\""},
            {{"--pgn", "x", "--output", "y", "--maxply", "20"}, "unknown option \"--maxply\"; did you mean --max-ply?"},
        };
        for (const auto &c : cases) {
            const Run run = run_builder(c.args);
            QCOMPARE(run.exit_code, 2);
            QCOMPARE(run.out, QString());
            QCOMPARE(run.err, "Error: " + c.error + "\nUsage: ZELKOR-Book-Builder.exe --pgn PATH --output PATH "
                                                  "[options] (see ZELKOR-Book-Builder.exe --help)\n");
        }
        Run run = run_builder({"--help"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.startsWith("Usage: ZELKOR-Book-Builder.exe --pgn PATH --output PATH [options]\n"));
        QVERIFY(run.out.contains("\n  --finished-only "));
        QCOMPARE(run.err, QString());
        // The usage text takes its program name from the way the process was started, so a link of
        // another name must change both lines of the message. The process is started directly here
        // because run_builder offers no way to choose the name.
        if (!windows_builder()) {  // started through a link of another name, as installed
            QVERIFY(QFile::link(QStringLiteral(ZBOOK_BUILDER_EXE), path("zelkor-book-builder")));
            QProcess process;
            process.start(path("zelkor-book-builder"), {"--maxply"});
            const Run linked = finish_run(process);
            QCOMPARE(linked.exit_code, 2);
            QCOMPARE(linked.err, QStringLiteral("Error: unknown option \"--maxply\"; did you mean --max-ply?\n"
                                                "Usage: zelkor-book-builder --pgn PATH --output PATH [options] "
                                                "(see zelkor-book-builder --help)\n"));
        }
        run = run_builder({"--version"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(run.out.startsWith("ZELKOR-Book-Builder "));
    }

    // Checks run in order: input path, PGN in the folder, output folder, readability. Each names its path.
    void path_errors_exit_1()
    {
        // Two won games reach the default --min-count, so this input would give a book; whatever
        // fails below is due to the paths.
        write_file(path("ok.pgn"), "1. e4 1-0\n1. e4 1-0\n");
        // A folder whose name ends in .pgn must not be taken for a PGN file, so no-pgn still
        // counts as holding none.
        QDir().mkpath(path("no-pgn/x.pgn"));
        write_file(path("no-pgn/readme.txt"), "");
        const QString book = path("book.bin");
        // In the first case the input and the output folder are both missing, and only the input
        // is named, which fixes the order of these two checks.
        const struct {
            QStringList args;
            QString message;
        } cases[] = {
            {{"--pgn", path("missing.pgn"), "--output", path("nowhere/book.bin")},
             "Error: the input path does not exist: " + path("missing.pgn")},
            {{"--pgn", path("no-pgn"), "--output", book},
             "Error: no .pgn file, compressed .pgn or archive found inside the folder: " + path("no-pgn")},
            {{"--pgn", path("ok.pgn"), "--output", path("nowhere/book.bin")},
             "Error: the output's folder does not exist: " + path("nowhere")},
            {{"--pgn", path("ok.pgn"), "--output", temp.path()},
             "Error: the output path is a folder, not a file: " + temp.path()},
        };
        for (const auto &c : cases) {
            const Run run = run_builder(c.args);
            QCOMPARE(run.exit_code, 1);
            // QCOMPARE leaves the test function when it fails, so the builder's output has to be
            // printed before it.
            if (run.err != c.message + "\n")
                qWarning() << "standard output:" << run.out;
            QCOMPARE(run.err, c.message + "\n");
        }
        QVERIFY(!QFile::exists(book));
    }

    // A file that is neither PGN nor compressed nor an archive is named: given alone, an error before anything is
    // read; in a folder, skipped. A file of PGN tokens one a line, which libarchive took for a list of files, is PGN.
    void input_that_is_not_pgn()
    {
        const QString folder = path("not-pgn");
        write_file(folder + "/t.csv", "a,b\n1,2\n");
        write_file(folder + "/moves.pgn", "e4,e5\n");
        write_file(folder + "/tokens.pgn", "1.\ne4\ne5\n2.\nNf3\nNc6\n*\n1.\ne4\ne5\n*\n");
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end: 8 bytes of PNG signature, 4 of length and 4 of chunk name make 16.
        write_file(folder + "/picture.pgn", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
        for (const char *name : {"t.csv", "moves.pgn", "picture.pgn"}) {
            const Run run = run_builder({"--pgn", folder + "/" + name, "--output", path("not-pgn.bin")});
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(run.err, "Error: does not look like PGN: " + folder + "/" + name + "\n");
            QVERIFY(!run.out.contains("Read "));
        }
        const Run run = run_builder({"--pgn", folder, "--output", path("not-pgn.bin"), "--min-count", "2"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains("\nRead 1 file, 0.0 MB, 2 games: 2 recorded, 0 damaged, 0 skipped\n"
                                  "  read: tokens.pgn\n"
                                  "  skipped file: moves.pgn: does not look like PGN\n"
                                  "  skipped file: picture.pgn: does not look like PGN\n"),
                 qPrintable(run.out));
        // Both games of tokens.pgn begin with e4 e5, so these two moves reach the count of 2. Nf3
        // and Nc6 occur in the first game only and fall away, which leaves two records of 16
        // bytes.
        QCOMPARE(read_file(path("not-pgn.bin")).size(), 2 * 16);  // 1. e4 e5, twice
        QVERIFY(!QFile::exists(path("not-pgn.bin.part-1")));
    }

    // The summary lists the files read of a folder of a few, or of any with --verbose.
    void files_read_are_listed()
    {
        // Eleven files are one too many for the list, and --verbose brings it back; after 10.pgn
        // is deleted, the ten that remain are listed without it. The numbers are padded to two
        // digits so that the order by name is also the order by number.
        const QString folder = path("many");
        for (int i = 0; i < 11; ++i)
            write_file(folder + QString("/%1.pgn").arg(i, 2, 10, QChar('0')), "1. e4 e5 1-0\n");
        const QStringList args{"--pgn", folder, "--output", path("many.bin"), "--min-count", "1"};
        Run run = run_builder(args);
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.contains("\nRead 11 files, ") && !run.out.contains("  read: "), qPrintable(run.out));
        run = run_builder(args + QStringList{"--verbose"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(run.out.count("\n  read: "), 11);
        QVERIFY(run.out.contains("\n  read: 00.pgn\n  read: 01.pgn\n"));
        QFile::remove(folder + "/10.pgn");
        QCOMPARE(run_builder(args).out.count("\n  read: "), 10);
        run = run_builder({"--pgn", folder + "/00.pgn", "--output", path("many.bin"), "--min-count", "1"});
        QVERIFY(!run.out.contains("  read: "));
    }

    // Links to folders are not entered, a loop of them included (on Windows too, where they and junctions are reparse
    // points); links to files count.
    void links_to_folders_are_not_entered()
    {
        // Two files count: a.pgn and the link to b.pgn. The games are drawn so that the moves of
        // both sides have weight, which gives four records. Had the link to the outside folder
        // been followed, c.pgn would have added 1. c4 and its reply.
        const QString folder = path("linked");
        write_file(folder + "/a.pgn", "1. e4 e5 1/2-1/2\n");
        write_file(path("outside/b.pgn"), "1. d4 d5 1/2-1/2\n");
        write_file(path("outside/c.pgn"), "1. c4 c5 1/2-1/2\n");
        QVERIFY(QFile::link(folder, folder + "/loop"));
        QVERIFY(QFile::link(path("outside"), folder + "/outside"));
        QVERIFY(QFile::link(path("outside/b.pgn"), folder + "/b.pgn"));
        const Run run = run_builder({"--pgn", folder, "--output", path("linked.bin"), "--min-count", "1"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains("\nRead 2 files, "), qPrintable(run.out));
        QCOMPARE(read_file(path("linked.bin")).size(), 4 * 16);
    }

    // Names outside ASCII reach the file system whole and come out in messages as UTF-8.
    void names_outside_ascii_arrive_whole()
    {
        const QString folder = path("Partien \u265E Sch\u00E4fer"), book = folder + "/Er\u00F6ffnung \u2654.bin";
        write_file(folder + "/Str\u00F6me.pgn", "1. e4 e5 1-0\n\n1. e4 e5 0-1\n\n1. e4 Ke7 *\n");
        Run run = run_builder({"--pgn", folder, "--output", book, "--min-count", "1"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains("\n  damaged: Str\u00F6me.pgn:5: illegal move \"Ke7\"\n"), qPrintable(run.out));
        QVERIFY(run.out.contains("written to " + book + "\n"));
        QCOMPARE(read_file(book).size(), 2 * 16);
        run = run_builder({"--pgn", folder + "/fehlt \u265F.pgn", "--output", book});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, "Error: the input path does not exist: " + folder + "/fehlt \u265F.pgn\n");
    }

    // Names whose bytes are no UTF-8, or that hold a newline, are shown escaped: the output stays UTF-8 and a name
    // never splits a line.
    void names_of_any_bytes_keep_to_their_lines()
    {
        if (windows_builder())
            QSKIP("Windows names are UTF-16 and hold no newline: the builder of ZBOOK_BUILDER_COMMAND never meets these");
        const QString folder = path("bytes");
        QDir().mkpath(folder);
        // The files are made with the standard library and raw bytes: the byte F6 alone is not
        // valid UTF-8, and a name passed through QString would not reach the disk with that byte.
        for (const char *name : {"/J\xF6rg.pgn", "/two\nlines.pgn"})
            std::ofstream(QFile::encodeName(folder).toStdString() + name) << "1. e4 e5 1-0\n\n1. e4 Ke7 *\n";
        const QString book = folder + "/book.bin";
        const Run run = run_builder({"--pgn", folder, "--output", book, "--min-count", "1"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains("\n  read: J\\xF6rg.pgn\n  read: two\\x0Alines.pgn\n"), qPrintable(run.out));
        QVERIFY(run.out.contains("\n  damaged: J\\xF6rg.pgn:3: illegal move \"Ke7\"\n"));
        QVERIFY(run.out.contains("\n  damaged: two\\x0Alines.pgn:3: illegal move \"Ke7\"\n"));
        // The replacement character is what decoding puts in place of bytes that are not UTF-8, so
        // finding none means the name was escaped before it was printed.
        QVERIFY(!run.out.contains(QChar::ReplacementCharacter));

        const Run gone = run_builder({"--pgn", folder + "/gone\n.pgn", "--output", book});
        QCOMPARE(gone.exit_code, 1);
        QCOMPARE(gone.err, "Error: the input path does not exist: " + folder + "/gone\\x0A.pgn\n");
        QVERIFY(gone.out.contains("/gone\\x0A.pgn\", output "));
        std::filesystem::remove_all(QFile::encodeName(folder).toStdString());  // names Qt cannot remove
    }

    void unreadable_input_exits_1()
    {
        write_file(path("locked/a.pgn"), "1. e4 1-0\n");
        write_file(path("locked/b.pgn"), "1. e4 1-0\n");
        QFile::setPermissions(path("locked/b.pgn"), QFileDevice::Permissions());
        // Trying to open the file tells more than asking for the user: root and some file systems
        // ignore the missing permission, and then there is nothing to test.
        QFile probe(path("locked/b.pgn"));
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission");
        // One file that cannot be read fails the whole build, although a.pgn beside it is
        // readable; the message names the file relative to the folder.
        const Run run = run_builder({"--pgn", path("locked"), "--output", path("locked.bin")});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, QStringLiteral("Error: cannot read the input file: b.pgn: Permission denied\n"));
    }

    // Exit 3 and the overflow of "none" write nothing: the earlier book stays, and no temporary file is left.
    void earlier_book_stays_on_failure()
    {
        // A folder of its own, apart from the inputs, so that the listings below show exactly what
        // the builder left beside the book.
        QTemporaryDir out_dir;
        const QString book = out_dir.filePath("book.bin");
        write_file(book, "earlier book");
        write_file(path("few.pgn"), "1. e4 1-0\n1. d4 0-1\n");
        write_file(path("empty.pgn"), "");
        write_file(path("heavy.pgn"), QByteArray("1. e4 1-0\n").repeated(32768) + "1. d4 1-0\n");

        Run run = run_builder({"--pgn", path("few.pgn"), "--output", book, "--min-count", "5"});
        QCOMPARE(run.exit_code, 3);
        QCOMPARE(run.err, QStringLiteral("No book written: no entry left (2 games read; min-count 5, max-ply 16)\n"));

        run = run_builder({"--pgn", path("empty.pgn"), "--output", book});
        QCOMPARE(run.exit_code, 3);
        QVERIFY(run.err.contains("(0 games read"));

        // 32768 wins at 2 points make 65536, the smallest even weight that does not fit in two
        // bytes. The single 1. d4 fits, so one entry is reported.
        run = run_builder({"--pgn", path("heavy.pgn"), "--output", book, "--normalize", "none", "--min-count", "1"});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, QStringLiteral("No book written: 1 entries weigh more than 65535 (largest 65536), which "
                                         "--normalize none cannot store; cap or linear65535 avoid this\n"));
        // Two such positions, in different shards of the book: counted together, whatever thread planned which.
        write_file(path("heavy_two.pgn"), QByteArray("1. e4 e5 1/2-1/2\n").repeated(65536) + "1. e4 1-0\n");
        // 65536 draws and one win give 1. e4 a weight of 65538, and 1... e5 gets 65536 from the
        // draws. The message must give the total of 2 and the larger of the two weights for either
        // thread count.
        for (const char *threads : {"1", "2"}) {
            run = run_builder({"--pgn", path("heavy_two.pgn"), "--output", book, "--normalize", "none", "--min-count",
                               "1", "--threads", threads});
            QCOMPARE(run.exit_code, 1);
            QCOMPARE(run.err, QStringLiteral("No book written: 2 entries weigh more than 65535 (largest 65538), "
                                             "which --normalize none cannot store; cap or linear65535 avoid this\n"));
        }

        QCOMPARE(read_file(book), QByteArray("earlier book"));
        QCOMPARE(QDir(out_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"book.bin"});

        // The same path is written at last, to show that a build that succeeds does replace the
        // book and leaves no temporary file. 1. d4 lost its only game, so e4 with weight 2 is the
        // whole book.
        run = run_builder({"--pgn", path("few.pgn"), "--output", book, "--min-count", "1"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(read_file(book), entry(START, E2E4, 2));
        QCOMPARE(QDir(out_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"book.bin"});
    }

    // Weights that cap changed are told in one line that offers linear65535, counted over every shard of the
    // book; where nothing was capped, or with the other modes, there is no such line.
    void capped_weights_are_told()
    {
        // Three weights pass the limit: 1. e4 with 65536 + 2 = 65538, 1. d4 with 32768 * 2 = 65536
        // and 1... e5 with 65536. The first two share the start position, hence 3 entries in 2
        // positions; 1. c4 stays at 1.
        write_file(path("capped.pgn"), QByteArray("1. e4 e5 1/2-1/2\n").repeated(65536) +
                                           QByteArray("1. d4 1-0\n").repeated(32768) + "1. e4 1-0\n1. c4 *\n");
        const QString told = "Capped: 3 entries in 2 positions weigh more than 65535 and are written as 65535, which "
                             "distorts the shares of the moves there; --normalize linear65535 keeps their proportions";
        for (const char *threads : {"1", "2"}) {
            const Run run = run_builder({"--pgn", path("capped.pgn"), "--output", path("capped.bin"), "--min-count",
                                         "1", "--threads", threads});
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            // The pattern ties the line to its place, directly between the Book and Elapsed lines,
            // and so also shows that it is printed once there.
            QVERIFY2(run.out.contains(QRegularExpression("\nBook: [^\n]*\n" + QRegularExpression::escape(told) +
                                                         "\nElapsed: ")),
                     qPrintable(run.out));
        }
        Run run = run_builder({"--pgn", path("capped.pgn"), "--output", path("capped.bin"), "--normalize",
                               "linear65535"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(!run.out.contains("Capped"));
        write_file(path("one.pgn"), QByteArray("1. e4 1-0\n").repeated(32768) + "1. d4 *\n");
        run = run_builder({"--pgn", path("one.pgn"), "--output", path("one.bin"), "--min-count", "1"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.contains("\nCapped: 1 entry in 1 position weighs more than 65535 and is written as 65535, "),
                 qPrintable(run.out));
        // One win fewer than in one.pgn: 32767 * 2 = 65534 still fits, so the weight is stored as
        // it is and no line about capping may appear.
        write_file(path("light.pgn"), QByteArray("1. e4 1-0\n").repeated(32767) + "1. d4 *\n");
        run = run_builder({"--pgn", path("light.pgn"), "--output", path("light.bin"), "--min-count", "1"});
        QCOMPARE(run.exit_code, 0);
        QVERIFY(!run.out.contains("Capped"));
        QCOMPARE(read_file(path("light.bin")), entry(START, E2E4, 65534) + entry(START, D2D4, 1));
    }

    // The same games give the same book whatever they come in; a folder's .pgn files may be compressed too.
    void compressed_inputs_give_the_plain_book()
    {
        using namespace zbook::fixtures;
        const std::string games = varied_games(30000).toStdString();  // about 1.5 MB: several decoded blocks
        write_file(path("formats/plain.pgn"), QByteArray::fromStdString(games));
        const Run plain = run_builder({"--pgn", path("formats/plain.pgn"), "--output", path("plain.bin"),
                                       "--min-count", "1", "--threads", "1"});
        QCOMPARE(plain.exit_code, 0);
        const QByteArray book = read_file(path("plain.bin"));
        const QString problems = plain.out.section("\n", 2, 7);
        QVERIFY(problems.startsWith("  damaged: " + path("formats/plain.pgn") + ":19: illegal move \"Ke3\"\n"));
        for (const Member &format : every_format(games)) {
            const QString input = path("formats/games." + QString::fromStdString(format.name));
            write_file(input, QByteArray::fromStdString(format.bytes));
            // These formats pack a single stream without a member name, so problems name the file
            // itself. For the others the name of the member, games.pgn, is appended to that of the
            // archive.
            const bool bare = format.name == "plain" || format.name == "gzip" || format.name == "bzip2" ||
                              format.name == "xz" || format.name == "zstd" || format.name == "lz4" ||
                              format.name == "lzip";
            for (const char *threads : {"1", "2"}) {
                const Run run = run_builder({"--pgn", input, "--output", path("format.bin"), "--min-count", "1",
                                             "--threads", threads});
                QVERIFY2(run.exit_code == 0, (format.name + ": " + run.err.toStdString()).c_str());
                QVERIFY2(read_file(path("format.bin")) == book, format.name.c_str());
                // Problems name the member they are in.
                QString expected = problems;
                expected.replace(path("formats/plain.pgn"), bare ? input : input + "/games.pgn");
                QCOMPARE(run.out.section("\n", 2, 7), expected);
            }
        }

        // The cut is moved to the next Event tag, so that no game is split between the two files
        // and both together hold the same games as the plain one.
        const std::size_t middle = games.find("[Event", games.size() / 2);
        const std::string half = games.substr(0, middle), rest = games.substr(middle);
        write_file(path("packed/a.pgn"), QByteArray::fromStdString(compressed(half, "zstd")));
        write_file(path("packed/b.pgn"), QByteArray::fromStdString(make_archive({{"x.pgn", rest}}, "zip")));
        // Its inner name does not end in .pgn, so it must be passed over. If it were read, its 1.
        // d4 would raise a weight, and the book would no longer equal the plain one.
        write_file(path("packed/c.txt.gz"), QByteArray::fromStdString(compressed("1. d4 *\n", "gzip")));
        const Run folder = run_builder({"--pgn", path("packed"), "--output", path("packed.bin"), "--min-count", "1"});
        QCOMPARE(folder.exit_code, 0);
        QVERIFY(folder.out.contains("\nRead 2 files, "));
        QCOMPARE(read_file(path("packed.bin")), book);
    }

    // A download cut short: the games before the cut make the book, and the summary says how far it got.
    void damaged_stream_keeps_the_games_before_it()
    {
        // Half of the compressed bytes should yield well over a quarter of the text; the check on
        // kept guards against a builder that gives up early and still reports the damage.
        const QByteArray games = varied_games(20000);
        const std::string gzip = zbook::fixtures::compressed(games.toStdString(), "gzip");
        write_file(path("cut.pgn.gz"), QByteArray::fromStdString(gzip.substr(0, gzip.size() / 2)));
        const Run run = run_builder({"--pgn", path("cut.pgn.gz"), "--output", path("cut.bin"), "--min-count", "1"});
        QCOMPARE(run.exit_code, 0);
        const QRegularExpressionMatch line = QRegularExpression(
            "\n  damaged file: (.*): read (\\d+) bytes of PGN, then: truncated gzip input\n").match(run.out);
        QVERIFY2(line.hasMatch(), qPrintable(run.out));
        QCOMPARE(line.captured(1), path("cut.pgn.gz"));
        const int kept = line.captured(2).toInt();
        QVERIFY(kept > games.size() / 4);

        // The number of bytes reported is tested by use: the plain text cut at that byte must give
        // the same book. Both inputs then end at the same place, even in the middle of a game.
        write_file(path("kept.pgn"), games.left(kept));
        const Run kept_run = run_builder({"--pgn", path("kept.pgn"), "--output", path("kept.bin"), "--min-count", "1"});
        QCOMPARE(kept_run.exit_code, 0);
        QCOMPARE(read_file(path("cut.bin")), read_file(path("kept.bin")));
    }

    void archive_without_pgn_member_exits_1()
    {
        // The suffix of a member decides, not its content: notes.txt holds a valid game, and
        // games.pgn.txt has .pgn only in the middle of its name.
        write_file(path("notes.zip"), QByteArray::fromStdString(zbook::fixtures::make_archive(
                                          {{"notes.txt", "1. e4 1-0\n"}, {"games.pgn.txt", ""}}, "zip")));
        const Run run = run_builder({"--pgn", path("notes.zip"), "--output", path("notes.bin")});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.err, "Error: no .pgn file found inside the archive: " + path("notes.zip") + "\n");
        QVERIFY(!QFile::exists(path("notes.bin")));
    }

    void real_collections_end_to_end()
    {
        const QString real = QStringLiteral(ZBOOK_REAL_DATA);
        if (!QFileInfo(real).isDir())
            QSKIP(NO_REAL_COLLECTIONS);
        const Run one = run_builder({"--pgn", real, "--output", path("real1.bin"), "--threads", "1"});
        QVERIFY2(one.exit_code == 0, qPrintable(one.err));
        QVERIFY(one.out.contains("Read 5 files"));
        const Run three = run_builder({"--pgn", real, "--output", path("real3.bin"), "--threads", "3"});
        QCOMPARE(three.exit_code, 0);
        const QByteArray book = read_file(path("real1.bin"));
        QCOMPARE(read_file(path("real3.bin")), book);

        QVERIFY(book.size() > 16 * 100);
        QCOMPARE(book.size() % 16, 0);
        // Reads a number of the given length, high byte first, from one record. The offsets are 0
        // for the key (8 bytes), 8 for the move (2), 10 for the weight (2) and 12 for the four
        // bytes that stay zero.
        auto field = [&](int entry, int offset, int bytes) {
            quint64 value = 0;
            for (int i = 0; i < bytes; ++i)
                value = value << 8 | quint8(book[16 * entry + offset + i]);
            return value;
        };
        for (int i = 0; i < book.size() / 16; ++i) {
            QVERIFY(field(i, 10, 2) > 0);
            QCOMPARE(field(i, 12, 4), quint64(0));
            if (i == 0)
                continue;
            // Checks the order a reader needs to search by key: keys never fall. Within one key
            // the weight falls, or stays equal while the move code rises strictly, so the same
            // record twice in a row fails.
            const quint64 key = field(i, 0, 8), previous_key = field(i - 1, 0, 8);
            QVERIFY(previous_key <= key);
            if (previous_key == key) {
                const quint64 weight = field(i, 10, 2), previous_weight = field(i - 1, 10, 2);
                QVERIFY(previous_weight > weight || (previous_weight == weight && field(i - 1, 8, 2) < field(i, 8, 2)));
            }
        }
    }

    // Polyglot's own reader walks our book from the start position, which needs its keys to match ours.
    void polyglot_reads_the_book()
    {
        const QString polyglot = polyglot_program();
        const QString real = QStringLiteral(ZBOOK_REAL_DATA);
        if (polyglot.isEmpty())
            QSKIP(NO_POLYGLOT);
        if (!QFileInfo(real).isDir())
            QSKIP(NO_REAL_COLLECTIONS);
        QCOMPARE(run_builder({"--pgn", real, "--output", path("polyglot.bin")}).exit_code, 0);
        for (const char *color : {"white", "black"}) {
            QProcess process;
            // Files that the program creates under relative names land in the temporary folder and
            // not where the tests were started.
            process.setWorkingDirectory(temp.path());
            process.start(polyglot, {"dump-book", "-bin", path("polyglot.bin"), "-color", color, "-out", path("dump.txt")});
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitCode(), 0);
            const QString dump = QString::fromUtf8(read_file(path("dump.txt")));
            // The first numbered line of the dump must reach move 4. If the keys after a move
            // differed from Polyglot's, its walk would find no entry for the next position and end
            // before that.
            QVERIFY2(dump.contains(QRegularExpression("\n1: 1\\. \\S+.* 4\\. ")), qPrintable(dump.left(500)));
        }
    }
};

// Supplies main() with an application object that needs no display. The class is declared in this
// source file, so the meta-object code made for its slots has to be included below, after the
// class.
QTEST_GUILESS_MAIN(TestBuilderExe)
#include "test_builder_exe.moc"
