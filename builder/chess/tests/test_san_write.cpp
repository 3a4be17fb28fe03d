// Writing SAN: a table of positions and moves, and a round trip through move reading over random play.
#include "chess/movegen.h"
#include "chess/position.h"

#include <QtTest>

#include <random>

using namespace zbook;

// The table test pins exact SAN strings for chosen cases, and the random-play test checks the
// properties that hold for any legal move. Both go through Position::san and Position::parse_move,
// so the reader serves as the judge of the writer.
class SanWriteTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs this with writes() by the _data suffix and runs writes() once for each row.
    void writes_data();
    void writes();
    void reads_back_over_random_play();
};

// move: a coordinate token (castling as king to its destination); expected: its SAN.
void SanWriteTest::writes_data() {
    // The column names and types must match the QFETCH calls in writes(), and rows stream their
    // values in this order.
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("move");
    QTest::addColumn<QString>("expected");

    const char *start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -";
    // Both knights reach f3 and share the d-file, so only the rank tells them apart. Only the d2
    // knight reaches c4, which therefore needs no hint.
    const char *knights_on_a_file = "4k3/8/8/8/3N4/8/3N4/4K3 w - -";
    const char *knights_on_a_rank = "4k3/8/8/8/8/8/8/1N2KN2 w - -";
    // All three queens reach b2. The one on a1 shares its file with a3 and its rank with c1, so it
    // needs the whole square; c1 is alone on its file, and a3 is alone on its rank.
    const char *three_queens = "4k3/8/8/8/8/Q7/8/Q1Q1K3 w - -";
    const char *rooks_on_a_file = "4k3/8/8/R7/8/8/8/R3K3 w - -";
    // A queen or rook on the eighth rank checks the king on e8 along the empty squares, while a
    // knight on b8 or a bishop on a8 does not. One position thus gives promotions with and without
    // a sign.
    const char *promotion = "r3k3/1P6/8/8/8/8/8/4K3 w - -";
    const char *castling = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq -";
    const struct {
        const char *name, *fen, *move, *expected;
    } cases[] = {
        {"pawn push", start, "e2e4", "e4"},
        {"knight", start, "g1f3", "Nf3"},
        {"file tells apart", knights_on_a_rank, "b1d2", "Nbd2"},
        {"other file", knights_on_a_rank, "f1d2", "Nfd2"},
        {"rank tells apart", knights_on_a_file, "d4f3", "N4f3"},
        {"other rank", knights_on_a_file, "d2f3", "N2f3"},
        {"rival cannot reach", knights_on_a_file, "d2c4", "Nc4"},
        {"rook by rank", rooks_on_a_file, "a1a3", "R1a3"},
        {"queen needs the square", three_queens, "a1b2", "Qa1b2"},
        {"queen by file though one shares its rank", three_queens, "c1b2", "Qcb2"},
        {"queen by rank", three_queens, "a3b2", "Q3b2"},
        {"pinned rival ignored", "4k3/8/8/8/7b/2N3N1/8/4K3 w - -", "c3e4", "Ne4"},
        {"capture with file", "4k3/8/8/R2p3R/8/8/8/4K3 w - -", "a5d5", "Raxd5"},
        {"king capture", "4k3/8/8/8/8/8/3p4/4K3 w - -", "e1d2", "Kxd2"},
        {"pawn capture", "4k3/8/8/3p4/2P1P3/8/8/4K3 w - -", "c4d5", "cxd5"},
        {"en passant", "4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5d6", "exd6"},
        {"promotion with check", promotion, "b7b8q", "b8=Q+"},
        {"under-promotion", promotion, "b7b8n", "b8=N"},
        {"capture promotion", promotion, "b7a8r", "bxa8=R+"},
        {"capture promotion without check", promotion, "b7a8b", "bxa8=B"},
        {"black promotion", "4k3/8/8/8/8/8/p7/4K3 b - -", "a2a1q", "a1=Q+"},
        {"short castling", castling, "e1g1", "O-O"},
        {"long castling", castling, "e1c1", "O-O-O"},
        {"black long castling", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8c8", "O-O-O"},
        {"castling with check", "5k2/8/8/8/8/8/8/4K2R w K -", "e1g1", "O-O+"},
        {"discovered check", "4k3/8/8/8/8/8/4N3/4R1K1 w - -", "e2c3", "Nc3+"},
        {"double check", "4k3/8/8/8/8/8/4N3/4R1K1 w - -", "e2d4", "Nd4+"},
        {"mate", "r1bqkbnr/pppp1ppp/2n5/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq -", "h5f7", "Qxf7#"},
        {"mate by castling", "2rkr3/2p1p3/8/8/8/8/8/R3K3 w Q -", "e1c1", "O-O-O#"},
        {"stalemate has no sign", "7k/8/8/6Q1/8/8/8/K7 w - -", "g5g6", "Qg6"},
    };
    for (const auto &c : cases)
        QTest::newRow(c.name) << QString::fromLatin1(c.fen) << QString::fromLatin1(c.move)
                              << QString::fromLatin1(c.expected);
}

void SanWriteTest::writes() {
    QFETCH(QString, fen);
    QFETCH(QString, move);
    QFETCH(QString, expected);
    const auto pos = Position::from_fen(fen.toStdString());
    // QVERIFY returns from the test on failure, so the dereference below is reached only with a
    // position.
    QVERIFY(pos);
    // For castling the token names the king's destination, but the move holds the rook's square:
    // e1g1 becomes e1 to h1.
    const auto m = pos->parse_move(move.toStdString());
    QVERIFY(m);
    QCOMPARE(QString::fromStdString(pos->san(*m)), expected);
}

// Every legal move of every position of random games: its SAN reads back to the same move, carries '+' or '#'
// exactly when it checks or mates, and no shorter disambiguation (nor the file where the rank was used) would do.
void SanWriteTest::reads_back_over_random_play() {
    const char *roots[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
        "4k3/8/8/8/8/8/8/RN2K1NR w KQ - 0 1",
        "3qk3/8/8/8/8/8/8/Q1Q1K2Q w - - 0 1",
    };
    // The fixed seed, and the plain modulo below in place of a library distribution, whose results
    // differ between implementations, make a failure repeatable.
    std::mt19937_64 random(2024);
    int positions = 0, disambiguated = 0, checks = 0, mates = 0;
    for (int game = 0; game < 300; ++game) {
        Position pos = *Position::from_fen(roots[std::size_t(game) % std::size(roots)]);
        // A game ends early only when no legal move is left; the cap bounds those that would
        // shuffle on.
        for (int ply = 0; ply < 150; ++ply) {
            MoveList legal;
            generate_legal_moves(pos, legal);
            if (!legal.size)
                break;
            ++positions;
            for (Move m : legal) {
                const std::string text = pos.san(m);
                // QFAIL returns only from the lambda, so each caller has to write "return
                // fail(...)" to leave the test.
                const auto fail = [&](const std::string &what) {
                    QFAIL((pos.fen() + " " + text + ": " + what).c_str());
                };
                // The move is played on a copy, because pos must stay as it was for reading the
                // text back and for the remaining moves.
                Position after = pos;
                after.play(m);
                MoveList replies;
                generate_legal_moves(after, replies);
                // Checkers are tested first, so a stalemate, which has no replies either, expects
                // no sign.
                const char sign = !after.checkers() ? 0 : replies.size ? '+' : '#';
                if ((text.back() == '+' || text.back() == '#' ? text.back() : 0) != sign)
                    return fail("wrong check sign");
                checks += sign == '+';
                mates += sign == '#';
                // The sign has been verified by now; without it, the length arithmetic for the
                // hint below holds for every piece move.
                const std::string bare = sign ? text.substr(0, text.size() - 1) : text;
                std::string reason;
                const auto read = pos.parse_move(bare, &reason);
                if (!read || *read != m)
                    return fail("reads back as another move or not at all: " + reason);

                // Disambiguation sits between the piece letter and the capture sign or target square.
                const PieceType pt = type_of(pos.piece_on(m.from()));
                // A pawn capture's file is part of its notation rather than a hint, and castling
                // names no square. Skipping castling also keeps the king's own rook on the target
                // square from counting as a capture.
                if (pt == PAWN || m.kind() == MoveKind::CASTLING)
                    continue;
                const bool capture = pos.piece_on(m.to()) != NO_PIECE;
                // The letter and the target square take three characters, and a capture sign one
                // more. "Raxd5" leaves 5 - 3 - 1 = 1 character, "a"; "Qa1b2" leaves 2, "a1"; "Nf3"
                // leaves none.
                const std::string hint = bare.substr(1, bare.size() - 3 - capture);
                if (hint.empty())
                    continue;
                ++disambiguated;
                const std::string file(1, char('a' + file_of(m.from()))), rank(1, char('1' + rank_of(m.from())));
                // Whatever the hint, leaving it out must be ambiguous. A full square must also
                // fail as file alone and as rank alone, and a rank must fail as file, which has
                // preference. A file hint has nothing else to beat.
                std::vector<std::string> refused{""};
                if (hint.size() == 2)
                    refused.insert(refused.end(), {file, rank});
                else if (hint == rank)
                    refused.push_back(file);
                for (const std::string &shorter : refused) {
                    // The rest of the text, with any capture sign, is kept: for "Qa1b2" the tokens
                    // tried are "Qb2", "Qab2" and "Q1b2".
                    const std::string token = bare.substr(0, 1) + shorter + bare.substr(1 + hint.size());
                    // The exact reason matters: a token refused on other grounds would not show
                    // that the longer hint was needed.
                    if (pos.parse_move(token, &reason) || reason != "ambiguous move")
                        return fail(token + " would have done");
                }
            }
            pos.play(legal.moves[random() % std::uint64_t(legal.size)]);
        }
    }
    // These floors keep the test from passing emptily, should the games end early or seldom reach
    // the cases it is about.
    QVERIFY(positions > 20000);
    QVERIFY(disambiguated > 100);
    QVERIFY(checks > 1000);
    QVERIFY(mates > 10);
}

QTEST_APPLESS_MAIN(SanWriteTest)
#include "test_san_write.moc"
