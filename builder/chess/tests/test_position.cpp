// FEN reading, Polyglot keys (from scratch and kept while playing) and Polyglot move codes.
#include "chess/movegen.h"
#include "chess/position.h"
#include "position_walk.h"

#include <QtTest>

#include <vector>

using namespace zbook;
using zbook::testing::walk_positions;

namespace {

// A refused fixture is a mistake in the test itself, so qFatal ends the whole run. QVERIFY would
// not compile here: on failure it does a bare return, which a function returning a Position cannot
// have.
Position position(const char *fen) {
    std::string reason;
    const auto pos = Position::from_fen(fen, &reason);
    if (!pos)
        qFatal("fixture FEN refused: %s (%s)", fen, reason.c_str());
    return *pos;
}

Move move(const Position &pos, const char *token) {
    std::string reason;
    const auto m = pos.parse_move(token, &reason);
    if (!m)
        qFatal("fixture move %s refused: %s", token, reason.c_str());
    return *m;
}

// The positions and keys published with the Polyglot format.
const struct {
    // reference_keys_while_playing picks rows by number, row 0 being the starting position, so a
    // row inserted in the middle would shift the keys expected there. Rows 1 and 2 name an
    // en-passant square that no pawn attacks, rows 4 and 7 one that a pawn does attack; only the
    // latter enters a Polyglot key.
    const char *fen;
    std::uint64_t key;
} REFERENCE_KEYS[] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0x463b96181691fc9cULL},
    {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", 0x823c9b50fd114196ULL},
    {"rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 2", 0x0756b94461c50fb0ULL},
    {"rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 2", 0x662fafb965db29d4ULL},
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 0x22a48b5a8e47ff78ULL},
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR b kq - 0 3", 0x652a607ca3f242c1ULL},
    {"rnbq1bnr/ppp1pkpp/8/3pPp2/8/8/PPPPKPPP/RNBQ1BNR w - - 0 4", 0x00fdd303c946bdd9ULL},
    {"rnbqkbnr/p1pppppp/8/8/PpP4P/8/1P1PPPP1/RNBQKBNR b KQkq c3 0 3", 0x3c8123ea7b067637ULL},
    {"rnbqkbnr/p1pppppp/8/8/P6P/R1p5/1P1PPPP1/1NBQKBNR b Kkq - 0 4", 0x5c3f9b829b279560ULL},
};

} // namespace

// Qt Test runs the private slots in the order declared and pairs them by name: X_data fills a
// table, then X runs once for each row and fetches the columns by name. Both halves of such a pair
// have to be renamed together.
class PositionTest : public QObject {
    Q_OBJECT
private slots:
    void fen_reading_data();
    void fen_reading();
    void damaged_fens_are_refused_or_sound();
    void reference_keys_from_fen();
    void reference_keys_while_playing();
    void play_data();
    void play();
    void kept_key_matches_fresh_key();
    void polyglot_move_codes_data();
    void polyglot_move_codes();
};

// expected: the position's FEN as we write it back, or the reason of the refusal.
void PositionTest::fen_reading_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("expected");
    const struct {
        // A right or en-passant square that the board does not support is dropped, while malformed
        // text is refused. In the row with r3k1r1 and 1R2K2R, Black has a rook on a8 but none on
        // h8 and White one on h1 but none on a1, so KQkq shrinks to Kq.
        const char *name, *fen, *expected;
    } cases[] = {
        {"four fields", "4k3/8/8/8/8/8/8/4K3 b - -", "4k3/8/8/8/8/8/8/4K3 b - -"},
        {"counters ignored", "4k3/8/8/8/8/8/8/4K3 w - - x y", "4k3/8/8/8/8/8/8/4K3 w - -"},
        {"extra blanks", "  4k3/8/8/8/8/8/8/4K3   w\t-  - 0 1 ", "4k3/8/8/8/8/8/8/4K3 w - -"},
        {"castling letters in any order", "r3k2r/8/8/8/8/8/8/R3K2R w qkQK -", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -"},
        {"rights without their rook dropped", "r3k1r1/8/8/8/8/8/8/1R2K2R w KQkq -", "r3k1r1/8/8/8/8/8/8/1R2K2R w Kq -"},
        {"rights without their king dropped", "r4k1r/8/8/8/8/8/8/R3K2R b KQkq -", "r4k1r/8/8/8/8/8/8/R3K2R b KQ -"},
        {"capturable en passant kept", "4k3/8/8/3pP3/8/8/8/4K3 w - d6", "4k3/8/8/3pP3/8/8/8/4K3 w - d6"},
        {"en passant without a capturer dropped", "4k3/8/8/3p4/8/8/8/4K3 w - d6", "4k3/8/8/3p4/8/8/8/4K3 w - -"},
        {"en passant without the passed pawn dropped", "4k3/8/8/4P3/8/8/8/4K3 w - d6",
         "4k3/8/8/4P3/8/8/8/4K3 w - -"},
        {"en passant with its origin occupied dropped", "4k3/3p4/8/3pP3/8/8/8/4K3 w - d6",
         "4k3/3p4/8/3pP3/8/8/8/4K3 w - -"},
        {"en passant target occupied dropped", "4k3/8/3n4/3pP3/8/8/8/4K3 w - d6", "4k3/8/3n4/3pP3/8/8/8/4K3 w - -"},
        {"black en passant", "4k3/8/8/8/3Pp3/8/8/4K3 b - d3", "4k3/8/8/8/3Pp3/8/8/4K3 b - d3"},
        {"side to move may be in check", "4k3/8/8/8/8/8/8/r3K3 w - -", "4k3/8/8/8/8/8/8/r3K3 w - -"},
        {"empty", "", "bad FEN: fewer than 4 fields"},
        {"three fields", "4k3/8/8/8/8/8/8/4K3 w -", "bad FEN: fewer than 4 fields"},
        {"seven fields", "4k3/8/8/8/8/8/8/4K3 w - - 0 1 x", "bad FEN: more than 6 fields"},
        {"seven ranks", "4k3/8/8/8/8/8/4K3 w - -", "bad FEN: board is not 8 ranks of 8 squares"},
        {"nine ranks", "4k3/8/8/8/8/8/8/8/4K3 w - -", "bad FEN: board is not 8 ranks of 8 squares"},
        {"short rank", "4k3/8/8/7/8/8/8/4K3 w - -", "bad FEN: board is not 8 ranks of 8 squares"},
        {"long rank", "4k3/8/8/8/8/8/8/4K3p w - -", "bad FEN: board is not 8 ranks of 8 squares"},
        {"digit nine", "4k3/9/8/8/8/8/8/4K3 w - -", "bad FEN: unknown piece letter"},
        {"digit zero", "4k3/08/8/8/8/8/8/4K3 w - -", "bad FEN: unknown piece letter"},
        {"unknown letter", "4k3/8/8/8/8/8/8/4K2X w - -", "bad FEN: unknown piece letter"},
        {"two white kings", "4k3/8/8/8/8/8/8/3KK3 w - -", "bad FEN: more than one king of a colour"},
        {"no black king", "8/8/8/8/8/8/8/4K3 w - -", "bad FEN: a king is missing"},
        {"pawn on the last rank", "3Pk3/8/8/8/8/8/8/4K3 w - -", "bad FEN: pawn on the first or last rank"},
        {"pawn on the first rank", "4k3/8/8/8/8/8/8/p3K3 w - -", "bad FEN: pawn on the first or last rank"},
        {"side upper case", "4k3/8/8/8/8/8/8/4K3 W - -", "bad FEN: side to move is not w or b"},
        {"castling letter", "4k3/8/8/8/8/8/8/4K3 w A -", "bad FEN: castling is not '-' or letters of KQkq"},
        {"castling letter twice", "r3k2r/8/8/8/8/8/8/R3K2R w KK -", "bad FEN: castling is not '-' or letters of KQkq"},
        {"castling dash with letters", "r3k2r/8/8/8/8/8/8/R3K2R w -K -",
         "bad FEN: castling is not '-' or letters of KQkq"},
        {"en passant on the wrong rank", "4k3/8/8/3pP3/8/8/8/4K3 w - d3",
         "bad FEN: en-passant square is not '-' or on the right rank"},
        {"en passant not a square", "4k3/8/8/3pP3/8/8/8/4K3 w - d",
         "bad FEN: en-passant square is not '-' or on the right rank"},
        {"side not to move in check", "4k3/8/8/8/8/8/8/4R1K1 w - -", "bad FEN: the side not to move is in check"},
        {"side not to move in check by a pawn", "4k3/8/8/8/8/8/3p4/4K3 b - -",
         "bad FEN: the side not to move is in check"},
    };
    for (const auto &c : cases)
        QTest::newRow(c.name) << QString::fromLatin1(c.fen) << QString::fromLatin1(c.expected);
}

void PositionTest::fen_reading() {
    QFETCH(QString, fen);
    QFETCH(QString, expected);
    std::string reason;
    const auto pos = Position::from_fen(fen.toStdString(), &reason);
    QCOMPARE(QString::fromStdString(pos ? pos->fen() : reason), expected);
}

// FENs with bytes changed, dropped or doubled at random: each is refused or gives a sound position.
void PositionTest::damaged_fens_are_refused_or_sound() {
    const std::string originals[] = {
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    };
    const char alphabet[] = "pnbrqkPNBRQK12345678/ wb-KQkqaceh36\t0";
    // A fixed start damages the same FENs in the same way on each run, so a failure can be
    // repeated.
    std::uint32_t state = 12345;
    // A linear congruential step, modulo 2^32 by unsigned wraparound. Its low bits repeat after
    // short periods, so the lowest 8 are dropped before the result is brought into 0 to bound - 1.
    // bound must not be 0.
    const auto next = [&state](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string fen = originals[round % 3];
        // One to three edits in a row. The originals are far longer than three bytes, so erasing
        // cannot leave an empty string, for which next would divide by 0.
        for (int edits = 1 + int(next(3)); edits > 0; --edits) {
            const std::size_t at = next(std::uint32_t(fen.size()));
            switch (next(3)) {
            case 0: fen[at] = alphabet[next(sizeof alphabet - 1)]; break;
            case 1: fen.erase(at, 1); break;
            default: fen.insert(at, 1, fen[at]); break;
            }
        }
        const auto pos = Position::from_fen(fen);
        if (!pos)
            continue;
        ++accepted;
        // An accepted position has to survive a round trip: its own FEN, read again, must give the
        // same text and the same key. The damaged FEN serves as the failure message.
        const auto again = Position::from_fen(pos->fen());
        QVERIFY2(again && again->fen() == pos->fen() && again->key() == pos->key(), fen.c_str());
        // The count is not compared, as none is known for a random position. The call drives move
        // generation and play two plies deep, where an unsound board could crash or trip an
        // assertion.
        perft(*pos, 2);
    }
    // Guards against passing with next to nothing tested, as would happen if from_fen refused
    // nearly all input.
    QVERIFY(accepted > 1000);
}

void PositionTest::reference_keys_from_fen() {
    for (const auto &reference : REFERENCE_KEYS)
        QCOMPARE(position(reference.fen).key(), reference.key);
}

// The same positions reached by moves: the kept key must follow castling losses and en-passant files.
void PositionTest::reference_keys_while_playing() {
    // Each move with the row of the key expected after it, or -1.
    const std::vector<std::pair<const char *, int>> games[] = {
        {{"e4", 1}, {"d5", 2}, {"e5", 3}, {"f5", 4}, {"Ke2", 5}, {"Kf7", 6}},
        {{"a4", -1}, {"b5", -1}, {"h4", -1}, {"b4", -1}, {"c4", 7}, {"bxc3", -1}, {"Ra3", 8}},
    };
    // In the first game f5 gives row 4, whose f6 counts because of the pawn on e5, and Ke2 and Kf7
    // then take two rights each. In the second, the pawn on b4 can take c4 in passing, bxc3 does
    // so, and Ra3 costs White the long right alone.
    for (const auto &game : games) {
        Position pos = Position::start();
        QCOMPARE(pos.key(), REFERENCE_KEYS[0].key);
        for (const auto &[token, row] : game) {
            pos.play(move(pos, token));
            // Moves marked -1 have no published key but still matter: a wrong update in one of
            // them carries over into the next key compared.
            if (row >= 0)
                QCOMPARE(pos.key(), REFERENCE_KEYS[row].key);
        }
    }
}

// Special moves change more than two squares, the rights and the en-passant square.
void PositionTest::play_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("after");
    const struct {
        // after is the FEN as fen() writes it, without counters. Rxh8 shows two losses at once:
        // White's short right goes because the rook leaves h1, Black's because h8 is taken, so
        // KQkq becomes Qq.
        const char *name, *fen, *token, *after;
    } cases[] = {
        {"white short castling", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "O-O", "r3k2r/8/8/8/8/8/8/R4RK1 b kq -"},
        {"white long castling", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "O-O-O", "r3k2r/8/8/8/8/8/8/2KR3R b kq -"},
        {"black short castling", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "O-O", "r4rk1/8/8/8/8/8/8/R3K2R w KQ -"},
        {"black long castling", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "O-O-O", "2kr3r/8/8/8/8/8/8/R3K2R w KQ -"},
        {"rook move loses one right", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "Rb1", "r3k2r/8/8/8/8/8/8/1R2K2R b Kkq -"},
        {"king move loses both rights", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "Kd7", "r6r/3k4/8/8/8/8/8/R3K2R w KQ -"},
        {"rook taken loses a right", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "Rxh8", "r3k2R/8/8/8/8/8/8/R3K3 b Qq -"},
        {"en passant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6", "exd6", "4k3/8/3P4/8/8/8/8/4K3 b - -"},
        {"double step next to a pawn", "4k3/8/8/8/3p4/8/4P3/4K3 w - -", "e4", "4k3/8/8/8/3pP3/8/8/4K3 b - e3"},
        {"double step alone", "4k3/8/8/8/8/8/4P3/4K3 w - -", "e4", "4k3/8/8/8/4P3/8/8/4K3 b - -"},
        {"promotion with capture", "1r2k3/P7/8/8/8/8/8/4K3 w - -", "axb8=N", "1N2k3/8/8/8/8/8/8/4K3 b - -"},
        {"black promotion", "4k3/8/8/8/8/8/p7/4K3 b - -", "a1=R", "4k3/8/8/8/8/8/8/r3K3 w - -"},
    };
    for (const auto &c : cases)
        QTest::newRow(c.name) << QString::fromLatin1(c.fen) << QString::fromLatin1(c.token) << QString::fromLatin1(c.after);
}

void PositionTest::play() {
    QFETCH(QString, fen);
    QFETCH(QString, token);
    QFETCH(QString, after);
    Position pos = position(fen.toLatin1().constData());
    pos.play(move(pos, token.toLatin1().constData()));
    QCOMPARE(QString::fromStdString(pos.fen()), after);
    // The FEN does not show the key, so the one updated by play is compared with one computed
    // afresh from the expected position.
    QCOMPARE(pos.key(), position(after.toLatin1().constData()).key());
}

// Every position two or three plies into the perft positions: the key kept move by move equals the key of
// the same position read afresh from its FEN.
void PositionTest::kept_key_matches_fresh_key() {
    const std::vector<const char *> roots = {
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    };
    int checked = 0;
    // A failed check returns from the lambda alone, so the position is reported and left out of
    // checked while the walk goes on.
    walk_positions(roots, 3, [&](const Position &pos, const MoveList &) {
        const auto fresh = Position::from_fen(pos.fen());
        QVERIFY(fresh);
        QCOMPARE(pos.key(), fresh->key());
        ++checked;
    });
    // Without this, a walk that reached only a few positions would pass as well.
    QVERIFY(checked > 100000);
}

void PositionTest::polyglot_move_codes_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("code");
    const char *castling = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -";
    const char *black_castling = "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -";
    const char *promotion = "1r2k3/P7/8/8/8/8/8/4K3 w - -";
    // from-rank << 9 | from-file << 6 | to-rank << 3 | to-file, promotion << 12
    QTest::newRow("e2e4") << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -" << "e4" << (1 << 9 | 4 << 6 | 3 << 3 | 4);
    // Ranks and files count from 0, so g8 to f6 is rank 7, file 6 to rank 5, file 5: 3584 + 384 +
    // 40 + 5 = 4013.
    QTest::newRow("g8f6") << "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -" << "Nf6" << (7 << 9 | 6 << 6 | 5 << 3 | 5);
    // The target is the rook's file 7, not the king's file 6. The next row names the king's real
    // destination, e1c1, and still has to end on the rook's file 0.
    QTest::newRow("e1h1") << castling << "O-O" << (0 << 9 | 4 << 6 | 0 << 3 | 7);
    QTest::newRow("e1a1") << castling << "e1c1" << (0 << 9 | 4 << 6 | 0 << 3 | 0);
    QTest::newRow("e8h8") << black_castling << "0-0" << (7 << 9 | 4 << 6 | 7 << 3 | 7);
    QTest::newRow("e8a8") << black_castling << "O-O-O" << (7 << 9 | 4 << 6 | 7 << 3 | 0);
    // Promotion codes run from 1 for a knight to 4 for a queen; 0 means none. a7a8 to a knight is
    // 4096 + 3072 + 56 = 7224. The four tokens also differ in notation: with =, as a capture,
    // without =, and as bare squares.
    QTest::newRow("a7a8 knight") << promotion << "a8=N" << (1 << 12 | 6 << 9 | 0 << 6 | 7 << 3 | 0);
    QTest::newRow("a7b8 bishop") << promotion << "axb8=B" << (2 << 12 | 6 << 9 | 0 << 6 | 7 << 3 | 1);
    QTest::newRow("a7a8 rook") << promotion << "a8R" << (3 << 12 | 6 << 9 | 0 << 6 | 7 << 3 | 0);
    QTest::newRow("a7a8 queen") << promotion << "a7a8q" << (4 << 12 | 6 << 9 | 0 << 6 | 7 << 3 | 0);
    // The code carries no mark for en passant: e5 to d6 is 2048 + 256 + 40 + 3 = 2347, as for any
    // piece moving between these squares.
    QTest::newRow("en passant") << "4k3/8/8/3pP3/8/8/8/4K3 w - d6" << "exd6" << (4 << 9 | 4 << 6 | 5 << 3 | 3);
}

void PositionTest::polyglot_move_codes() {
    QFETCH(QString, fen);
    QFETCH(QString, token);
    QFETCH(int, code);
    const Position pos = position(fen.toLatin1().constData());
    QCOMPARE(int(pos.polyglot_move(move(pos, token.toLatin1().constData()))), code);
}

// Supplies a main without an application object, as no event loop is needed here. The .moc file
// after it holds the meta-object code of PositionTest and is included because the Q_OBJECT class
// is defined in a .cpp file.
QTEST_APPLESS_MAIN(PositionTest)
#include "test_position.moc"
