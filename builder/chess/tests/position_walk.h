#pragma once
// Walking the tree of legal moves for the chess tests.
#include "chess/movegen.h"
#include "chess/position.h"

#include <QtTest>

#include <functional>
#include <vector>

namespace zbook::testing {

// Calls visit on each position reached from the roots, given as FENs, in at most depth plies, the roots too,
// with its legal moves; stops at the first failed check.
template <class Visit>
void walk_positions(const std::vector<const char *> &roots, int depth, Visit &&visit)
{
    const std::function<void(const Position &, int)> walk = [&](const Position &pos, int left) {
        MoveList legal;
        generate_legal_moves(pos, legal);
        visit(pos, legal);
        if (left == 0 || QTest::currentTestFailed())
            return;
        for (Move m : legal) {
            Position next = pos;
            next.play(m);
            walk(next, left - 1);
            if (QTest::currentTestFailed())
                return;
        }
    };
    for (const char *root : roots)
        walk(*Position::from_fen(root), depth);
}

} // namespace zbook::testing
