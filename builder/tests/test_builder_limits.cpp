// The builder executable on input no real file holds: a piece letter in parentheses glued to a move that cannot
// promote.
#include "builder_run.h"

#include <QtTest>

class TestBuilderLimits : public QObject {
    Q_OBJECT

private:
    QTemporaryDir temp;

    QString path(const QString &name) const { return temp.filePath(name); }

private slots:
    // A glued "(N)" after a move that cannot promote is a variation, as PGN has it; after a pawn move onto the
    // last rank it stays the promotion piece.
    void glued_piece_after_a_move_that_cannot_promote()
    {
        write_file(path("glued.pgn"), "1. Nf3(N) Nf6(N) 2. g3 *\n\n1. Nf3(Nc3) Nf6 (1... d5) 2. g3(Q) *\n\n"
                                      "[FEN \"6n1/7P/8/8/8/8/8/K6k w - - 0 1\"]\n1. hxg8(q) Kh2 *\n");
        write_file(path("plain.pgn"),
                   "1. Nf3 Nf6 2. g3 *\n\n1. Nf3 Nf6 2. g3 *\n\n[FEN \"6n1/7P/8/8/8/8/8/K6k w - - 0 1\"]\n"
                   "1. hxg8=Q Kh2 *\n");
        for (const char *name : {"glued", "plain"}) {
            const Run run = run_builder({"--pgn", path(name + QString(".pgn")), "--output", path(name + QString(".bin")),
                                         "--min-count", "1"});
            QVERIFY2(run.exit_code == 0, qPrintable(run.err));
            QVERIFY2(run.out.contains("3 games: 3 recorded, 0 damaged, 0 skipped\n"), qPrintable(run.out));
        }
        QCOMPARE(read_file(path("glued.bin")), read_file(path("plain.bin")));
    }
};

QTEST_GUILESS_MAIN(TestBuilderLimits)
#include "test_builder_limits.moc"
