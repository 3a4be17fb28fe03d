// Reading move tokens: a table of SAN and coordinate forms, and an exhaustive cross-check with move generation.
#include "chess/movegen.h"
#include "chess/position.h"
#include "move_text.h"
#include "position_walk.h"

#include <QtTest>

#include <algorithm>
#include <vector>

using namespace zbook;
using namespace zbook::testing;

namespace {

// The perft positions: castling, en passant, promotions, pins and checks.
const std::vector<const char *> kPerftRoots = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
};

} // namespace

// Qt Test runs each private slot as a test, except that tokens_data supplies the rows for tokens.
// The table fixes single outcomes by hand, while the three other tests set the parser against move
// generation or against its own second half.
class MoveTokenTest : public QObject {
    Q_OBJECT
private slots:
    void tokens_data();
    void tokens();
    void agrees_with_move_generation();
    void random_tokens_name_legal_moves_only();
    void shortcut_agrees_with_full_reading();
};

// expected: the move found, in coordinates (castling as king to its destination), or the reason of the refusal.
void MoveTokenTest::tokens_data() {
    // The column names must match the QFETCH names in tokens().
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");

    // Each position below is built around one question and kept nearly empty, so that the outcome
    // of a row can be worked out by eye.
    const char *start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";
    // The knights on d4 and d2 both reach f3, so only a rank or a full square tells them apart. c4
    // is in reach of the d2 knight alone.
    const char *knights_on_a_file = "4k3/8/8/8/3N4/8/3N4/4K3 w - -";
    // The knights on b1 and f1 both reach d2 and share a rank, so here only the file helps.
    const char *knights_on_a_rank = "4k3/8/8/8/8/8/8/1N2KN2 w - -";
    // Queens on a1, a3 and c1 all reach b2. The a-file and the first rank each hold two of them,
    // so "Qab2" and "Q1b2" stay ambiguous, while "Qcb2" names one.
    const char *three_queens = "4k3/8/8/8/8/Q7/8/Q1Q1K3 w - -";
    // Both knights reach e4, but the bishop on h4 pins the g3 knight to the king on e1, which
    // leaves c3.
    const char *pinned_knight = "4k3/8/8/8/7b/2N3N1/8/4K3 w - -";
    // The rook on e7 checks along the e-file. The knight can block on e4 but not from f3, and Ke2
    // stays on the checked file.
    const char *in_check = "4k3/4r3/8/8/8/8/3N4/4K3 w - -";
    const char *castling = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -";
    const char *black_castling = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -";
    const char *promotion = "r3k3/1P6/8/8/8/8/8/4K3 w - -";
    // The black pawn on d5 counts as having just double-stepped, with d6 as the target for the
    // pawn on e5.
    const char *en_passant = "4k3/8/8/3pP3/8/8/8/4K3 w - d6";
    // Pawns on c4 and e4 can both take on d5, so the file letter has to decide.
    const char *pawn_captures = "4k3/8/8/3p4/2P1P3/8/8/4K3 w - -";
    // Refusals are checked by their exact text, which separates a token that cannot be read from
    // one that names no legal move. Rows that need a special setup, such as an attacked castling
    // square or an uncovered rook, bring their own FEN.
    const struct {
        const char *name, *fen, *token, *expected;
    } cases[] = {
        {"push", start, "e4", "e2e4"},
        {"single push", start, "e3", "e2e3"},
        {"piece", start, "Nf3", "g1f3"},
        {"x of a piece move not checked", start, "Nxf3", "g1f3"},
        {"file given though not needed", start, "Ngf3", "g1f3"},
        {"rank given though not needed", start, "N1f3", "g1f3"},
        {"square given though not needed", start, "Ng1f3", "g1f3"},
        {"wrong file given", start, "Nhf3", "illegal move"},
        {"push too far", start, "e5", "illegal move"},
        {"king into its own piece", start, "Ke2", "illegal move"},
        {"lower-case piece", start, "nf3", "unreadable move"},
        {"pawn letter", start, "Pe4", "unreadable move"},
        {"capture sign without file", start, "xe4", "unreadable move"},
        {"dash in SAN", start, "N-f3", "unreadable move"},
        {"no square", start, "Nf", "unreadable move"},
        {"off the board", start, "e9", "unreadable move"},
        {"empty", start, "", "unreadable move"},
        {"null move", start, "--", "unreadable move"},
        {"check sign left on", start, "e4+", "unreadable move"},
        {"non-ASCII", start, "e\xc3\xa4", "unreadable move"},
        {"promotion letter off the last rank", start, "e4=Q", "illegal move"},
        {"coordinates", start, "e2e4", "e2e4"},
        {"coordinates with dash", start, "e2-e4", "e2e4"},
        {"coordinates with piece", start, "Ng1-f3", "g1f3"},
        {"coordinates with piece and x", start, "Ng1xf3", "g1f3"},
        {"coordinates, x not checked", start, "e2xe4", "e2e4"},
        {"coordinates, wrong piece letter", start, "Bg1f3", "illegal move"},
        {"coordinates from an empty square", start, "e3e4", "illegal move"},
        {"coordinates of the other side", start, "e7e5", "illegal move"},
        {"coordinates, promotion letter off the last rank", start, "e2e4q", "illegal move"},
        {"castling blocked", start, "O-O", "illegal move"},

        {"ambiguous by file", knights_on_a_file, "Nf3", "ambiguous move"},
        {"rank resolves", knights_on_a_file, "N4f3", "d4f3"},
        {"other rank resolves", knights_on_a_file, "N2f3", "d2f3"},
        {"shared file stays ambiguous", knights_on_a_file, "Ndf3", "ambiguous move"},
        {"square resolves", knights_on_a_file, "Nd4f3", "d4f3"},
        {"only one can go", knights_on_a_file, "Nc4", "d2c4"},
        {"rank of the piece that cannot go", knights_on_a_file, "N4c4", "illegal move"},
        {"ambiguous by rank", knights_on_a_rank, "Nd2", "ambiguous move"},
        {"file resolves", knights_on_a_rank, "Nbd2", "b1d2"},
        {"other file resolves", knights_on_a_rank, "Nfd2", "f1d2"},
        {"shared rank stays ambiguous", knights_on_a_rank, "N1d2", "ambiguous move"},
        {"three queens", three_queens, "Qb2", "ambiguous move"},
        {"three queens, file", three_queens, "Qab2", "ambiguous move"},
        {"three queens, rank", three_queens, "Q1b2", "ambiguous move"},
        {"three queens, square", three_queens, "Qa1b2", "a1b2"},
        {"three queens, other square", three_queens, "Qc1xb2", "c1b2"},
        {"three queens, one by file", three_queens, "Qcb2", "c1b2"},
        {"pin settles the choice", pinned_knight, "Ne4", "c3e4"},
        {"pinned piece named", pinned_knight, "Nge4", "illegal move"},
        {"block the check", in_check, "Ne4", "d2e4"},
        {"ignore the check", in_check, "Nf3", "illegal move"},
        {"king stays on the checked file", in_check, "Ke2", "illegal move"},
        {"king steps aside", in_check, "Kd1", "e1d1"},

        {"O-O", castling, "O-O", "e1g1"},
        {"0-0", castling, "0-0", "e1g1"},
        {"O-O-O", castling, "O-O-O", "e1c1"},
        {"0-0-0", castling, "0-0-0", "e1c1"},
        {"king two files", castling, "e1g1", "e1g1"},
        {"king two files long", castling, "e1c1", "e1c1"},
        {"king two files with letter", castling, "Ke1-c1", "e1c1"},
        {"black O-O", black_castling, "O-O", "e8g8"},
        {"black king two files", black_castling, "e8c8", "e8c8"},
        {"mixed castling", castling, "O-0", "unreadable move"},
        {"lower-case castling", castling, "o-o", "unreadable move"},
        {"king to g1 is not castling", castling, "Kg1", "illegal move"},
        {"king takes own rook is not castling", castling, "e1h1", "illegal move"},
        {"plain king move", castling, "Kf1", "e1f1"},
        {"castling through an attacked square", "4k3/8/8/8/8/8/5r2/R3K2R w KQ -", "O-O", "illegal move"},
        {"long castling with b1 attacked", "4k3/1r6/8/8/8/8/5r2/R3K2R w KQ -", "O-O-O", "e1c1"},
        {"castling out of check", "4k3/8/8/8/8/8/4r3/R3K2R w KQ -", "O-O", "illegal move"},
        {"castling over a piece", "4k3/8/8/8/8/8/8/RN2K2R w KQ -", "O-O-O", "illegal move"},
        {"castling without the right", "4k3/8/8/8/8/8/8/R3K2R w Q -", "O-O", "illegal move"},
        {"castling into check", "4k1r1/8/8/8/8/8/8/R3K2R w KQ -", "0-0", "illegal move"},

        {"promotion with =", promotion, "b8=Q", "b7b8q"},
        {"promotion without =", promotion, "b8Q", "b7b8q"},
        {"promotion lower case", promotion, "b8=q", "b7b8q"},
        {"promotion lower case without =", promotion, "b8n", "b7b8n"},
        {"capture promotion", promotion, "bxa8=R", "b7a8r"},
        {"capture promotion without x", promotion, "ba8=B", "b7a8b"},
        {"promotion missing", promotion, "b8", "illegal move"},
        {"promotion to a king", promotion, "b8=K", "unreadable move"},
        {"promotion sign alone", promotion, "b8=", "unreadable move"},
        {"coordinate promotion", promotion, "b7b8q", "b7b8q"},
        {"coordinate promotion with =", promotion, "b7-b8=Q", "b7b8q"},
        {"coordinate promotion missing", promotion, "b7b8", "illegal move"},
        {"promotion by a piece", "4k3/8/8/8/8/8/8/4K1N1 w - -", "Nf3=Q", "illegal move"},
        {"black promotion", "4k3/8/8/8/8/8/p7/4K3 b - -", "a1=Q", "a2a1q"},

        {"en passant", en_passant, "exd6", "e5d6"},
        {"en passant without x", en_passant, "ed6", "e5d6"},
        {"en passant in coordinates", en_passant, "e5xd6", "e5d6"},
        {"push onto the en-passant square", en_passant, "d6", "illegal move"},
        {"en passant without the right", "4k3/8/8/3pP3/8/8/8/4K3 w - -", "exd6", "illegal move"},
        {"en passant uncovering a rook", "8/8/8/K2pP2r/8/8/8/4k3 w - d6", "exd6", "illegal move"},
        {"en passant taking the checking pawn", "4k3/8/8/3pP3/4K3/8/8/8 w - d6", "exd6", "e5d6"},
        {"en passant ignoring a check", "4k3/8/8/3pP3/8/8/5n2/7K w - d6", "exd6", "illegal move"},

        {"pawn capture", pawn_captures, "exd5", "e4d5"},
        {"other pawn capture", pawn_captures, "cxd5", "c4d5"},
        {"pawn capture without x", pawn_captures, "ed5", "e4d5"},
        {"pawn capture from its own file", pawn_captures, "dxd5", "illegal move"},
        {"pawn push onto a piece", pawn_captures, "d5", "illegal move"},
        {"pawn capture of nothing", pawn_captures, "exf5", "illegal move"},
        {"pawn push blocked", "4k3/8/8/8/8/4n3/4P3/4K3 w - -", "e4", "illegal move"},
    };
    // The row name identifies a failing case in the report. Latin-1 maps each byte to one
    // character, so the two bytes after the 'e' of the non-ASCII token come back unchanged through
    // toLatin1 in tokens().
    for (const auto &c : cases)
        QTest::newRow(c.name) << QString::fromLatin1(c.fen) << QString::fromLatin1(c.token)
                              << QString::fromLatin1(c.expected);
}

void MoveTokenTest::tokens() {
    QFETCH(QString, fen);
    QFETCH(QString, token);
    QFETCH(QString, expected);
    std::string reason;
    const auto pos = Position::from_fen(fen.toStdString(), &reason);
    // A bad FEN in the table ends the row here with the parser's reason, before pos is
    // dereferenced.
    QVERIFY2(pos, reason.c_str());
    const QByteArray bytes = token.toLatin1();
    const auto m = pos->parse_move(std::string_view(bytes.constData(), std::size_t(bytes.size())), &reason);
    // One comparison covers both outcomes, since a reason text can never look like the four or
    // five characters of a coordinate move.
    QCOMPARE(QString::fromStdString(m ? coordinates(*m) : reason), expected);
}

// Over every position a few plies into the perft positions: the SAN of each legal move and its coordinates
// name exactly that move, and every other from-to pair is refused.
void MoveTokenTest::agrees_with_move_generation() {
    int positions = 0;
    // QFAIL leaves only this lambda. The walk then ends because walk_positions looks at
    // currentTestFailed after each visit.
    walk_positions(kPerftRoots, 2, [&](const Position &pos, const MoveList &legal) {
        ++positions;
        // Starts cleared for each position. The four promotions of a pawn share one entry, because
        // only origin and target are recorded.
        bool legal_pair[64][64] = {};
        for (Move m : legal) {
            const std::string text = san_token(pos, m);
            std::string reason;
            const auto from_san = pos.parse_move(text, &reason);
            if (!from_san || *from_san != m)
                QFAIL((pos.fen() + " " + text + ": " + reason).c_str());
            const std::string coordinate_text = coordinates(m);
            const auto from_coordinates = pos.parse_move(coordinate_text);
            if (!from_coordinates || *from_coordinates != m)
                QFAIL((pos.fen() + " " + coordinate_text).c_str());
            // Squares are numbered as file plus 8 times rank, so "e2e4" marks [12][28]. Castling
            // is entered with the king's destination, which leaves e1 to h1 unmarked, and the loop
            // below expects that pair to be refused.
            legal_pair[coordinate_text[0] - 'a' + 8 * (coordinate_text[1] - '1')]
                      [coordinate_text[2] - 'a' + 8 * (coordinate_text[3] - '1')] = true;
        }
        // All 4096 pairs are tried, including a square to itself. Pairs of legal promotions are
        // skipped, as the bare four characters without a piece letter would be refused although
        // the move exists.
        for (int from = 0; from < 64; ++from)
            for (int to = 0; to < 64; ++to) {
                if (legal_pair[from][to])
                    continue;
                const std::string text = square_name(Square(from)) + square_name(Square(to));
                std::string reason;
                // The reason is compared as well: such a token is well formed, so it must fail as
                // illegal and not as unreadable.
                if (pos.parse_move(text, &reason) || reason != "illegal move")
                    QFAIL((pos.fen() + " " + text + " accepted or refused as " + reason).c_str());
            }
    });
    // Guards against passing without testing, should the walk reach far fewer positions than
    // expected.
    QVERIFY(positions > 4000);
}

// Short random strings over the letters of move tokens: whatever is accepted is a legal move.
void MoveTokenTest::random_tokens_name_legal_moves_only() {
    // The positions offer castling for both sides, promotions, and an en-passant target on f6, so
    // random tokens can hit the special moves as well.
    const Position positions[] = {
        *Position::from_fen("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"),
        *Position::from_fen("r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"),
        *Position::from_fen("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"),
    };
    // Both cases of the piece letters are present, as are 'O' and '0', so near misses such as
    // mixed castling signs or lower-case pieces come up too.
    const char alphabet[] = "abcdefgh12345678NBRQKnbrqkxO0-=";
    // A fixed seed gives the same tokens on each run, so a failure can be repeated.
    std::uint32_t state = 777;
    const auto next = [&state](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        // The multiplication wraps at 32 bits, and the low bits of such a sequence repeat after a
        // few steps. Dropping 8 of them before the remainder keeps the choices from falling into a
        // short cycle.
        return (state >> 8) % bound;
    };
    int accepted = 0;
    for (int round = 0; round < 300000; ++round) {
        const Position &pos = positions[round % 3];
        std::string token;
        // Lengths run from 1 to 6, enough for "Ng1xf3". The - 1 leaves out the string's
        // terminating zero.
        for (int length = 1 + int(next(6)); length > 0; --length)
            token += alphabet[next(sizeof alphabet - 1)];
        std::string reason;
        const auto m = pos.parse_move(token, &reason);
        if (!m) {
            // A refusal must carry one of the three known texts, so one that leaves the reason
            // empty fails as well.
            if (reason != "illegal move" && reason != "ambiguous move" && reason != "unreadable move")
                QFAIL((token + ": " + reason).c_str());
            continue;
        }
        ++accepted;
        MoveList legal;
        // Moves are generated only for accepted tokens, which are few among the 300000 rounds.
        generate_legal_moves(pos, legal);
        if (std::find(legal.begin(), legal.end(), *m) == legal.end())
            QFAIL((pos.fen() + " " + token + " gave a move that is not legal").c_str());
    }
    // Random text is mostly refused, so this makes sure that the legality test above really ran.
    QVERIFY(accepted > 100);
}

// The shortcut for the common token shapes gives a move only where the full reading gives that same move: over
// positions with pins, checks, en-passant and promotion squares, for the SAN of every legal move and for every
// square behind every piece letter, pawn file and capture sign, most of which name no legal move or several.
void MoveTokenTest::shortcut_agrees_with_full_reading()
{
    // Knights and queens, two or three of which reach the same squares.
    std::vector<const char *> roots = kPerftRoots;
    // In these two positions several like pieces reach one square, where the shortcut must decline
    // instead of choosing.
    roots.insert(roots.end(), {"4k3/8/8/8/3N4/8/3N4/4K3 w - -", "4k3/8/8/8/8/Q7/8/Q1Q1K3 w - -"});
    // Built once, since the shapes do not depend on the position: 64 squares times 27 forms, 1728
    // tokens. For e4 they are "e4" itself and, for each lead, forms such as "Ne4" and "Nxe4".
    std::vector<std::string> shapes;
    for (int to = 0; to < 64; ++to) {
        const std::string square = square_name(Square(to));
        shapes.push_back(square);
        for (const char *lead : {"N", "B", "R", "Q", "K", "a", "b", "c", "d", "e", "f", "g", "h"}) {
            shapes.push_back(lead + square);
            shapes.push_back(lead + std::string("x") + square);
        }
    }
    int positions = 0, shortcuts = 0;
    walk_positions(roots, 2, [&](const Position &pos, const MoveList &legal) {
        ++positions;
        // Starts from the fixed shapes and adds the SAN of this position's moves, which brings in
        // castling, promotions and origin hints that the shapes lack.
        std::vector<std::string> tokens = shapes;
        for (Move m : legal)
            tokens.push_back(san_token(pos, m));
        for (const std::string &token : tokens) {
            const Move shortcut = pos.parse_common_move(token);
            // Declining is always allowed, so the test works in one direction only: an answer must
            // be right, but a missing one is no failure.
            if (shortcut == Move())
                continue;
            ++shortcuts;
            const char *reason = "";
            // The full reading is called directly. parse_move would try the shortcut first and so
            // compare it with itself.
            const auto full = pos.parse_move_in_full(token, &reason);
            if (!full || *full != shortcut)
                QFAIL((pos.fen() + " " + token + ": the shortcut gives " + coordinates(shortcut)
                       + ", the full reading " + (full ? coordinates(*full) : std::string(reason)))
                          .c_str());
        }
    });
    QVERIFY(positions > 4000);
    // A shortcut that declined everything would pass the comparison, so a minimum number of
    // answers is required too.
    QVERIFY(shortcuts > 100000);
}

// The tests need no application object or event loop. The moc output is included below because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(MoveTokenTest)
#include "test_move_tokens.moc"
