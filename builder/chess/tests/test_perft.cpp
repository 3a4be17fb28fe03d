// Move generation checked by node counts of the standard perft positions.
#include "chess/position.h"

#include <QtTest>

using namespace zbook;

// Checks legal move generation by walking the move tree to a fixed depth with perft() and
// comparing the node count with the known one for that position. counts_data() supplies position,
// depth and count, and counts() runs once for each row. A wrong total shows that some move is
// missing, extra or badly played, but not which one.
class PerftTest : public QObject {
    Q_OBJECT
private slots:
    void counts_data();
    void counts();
};

void PerftTest::counts_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<int>("depth");
    QTest::addColumn<qulonglong>("nodes");
    const char *start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    const char *kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    // En passant can uncover a check along a rank here. After e2e4, f4xe3 would take both pawns
    // off the fourth rank and open the b4 rook's line to the king on h4, so that capture must not
    // be counted.
    const char *endgame = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1";
    const char *promotions = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1";
    // The position above with ranks flipped and colours swapped, so its counts must equal those of
    // the original at the same depth. A difference would point to code that treats the two sides
    // unequally.
    const char *promotions_mirrored = "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1";
    const char *bugs = "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8";
    const char *middlegame = "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
    const struct {
        const char *name, *fen;
        int depth;
        qulonglong nodes;
    } cases[] = {
        {"start 1", start, 1, 20},
        {"start 3", start, 3, 8902},
        {"start 5", start, 5, 4865609},
        {"kiwipete 1", kiwipete, 1, 48},
        {"kiwipete 2", kiwipete, 2, 2039},
        {"kiwipete 3", kiwipete, 3, 97862},
        {"kiwipete 5", kiwipete, 5, 193690690},
        {"endgame 2", endgame, 2, 191},
        {"endgame 4", endgame, 4, 43238},
        {"endgame 6", endgame, 6, 11030083},
        {"promotions 3", promotions, 3, 9467},
        {"promotions 5", promotions, 5, 15833292},
        {"promotions mirrored 4", promotions_mirrored, 4, 422333},
        {"bugs 1", bugs, 1, 44},
        {"bugs 3", bugs, 3, 62379},
        {"bugs 5", bugs, 5, 89941194},
        {"middlegame 2", middlegame, 2, 2079},
        {"middlegame 4", middlegame, 4, 3894594},
    };
    for (const auto &c : cases)
        QTest::newRow(c.name) << QString::fromLatin1(c.fen) << c.depth << c.nodes;
}

void PerftTest::counts() {
    QFETCH(QString, fen);
    QFETCH(int, depth);
    QFETCH(qulonglong, nodes);
    std::string reason;
    const auto position = Position::from_fen(fen.toStdString(), &reason);
    QVERIFY2(position, reason.c_str());
    // QCOMPARE wants the same type on both sides, so the count is converted to that of the column.
    QCOMPARE(qulonglong(perft(*position, depth)), nodes);
}

QTEST_APPLESS_MAIN(PerftTest)
#include "test_perft.moc"
