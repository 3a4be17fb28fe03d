/*
 * Counts a game as left out by a filter or records its pairs, keeping the tallies as it goes.
 * take() hands a game whose status is not Recorded to note(), then has spill_pairs() empty the
 * table once it outgrows its budget. Nothing here locks, so a result must not be used by two
 * threads at once.
 */
#include "run/worker_result.h"

#include "count/pair_runs.h"

#include <algorithm>

namespace zbook {
namespace {

constexpr std::size_t kSkipKindsCounted = 1000;  // per thread, so that odd input cannot grow the tally unbounded

} // namespace

bool comes_before(const Problem &a, const Problem &b)
{
    return a.stream != b.stream ? a.stream < b.stream : a.game < b.game;
}

void WorkerResult::take(const PgnGame &game, const GameFilters &filters, const RecordRules &rules,
                        const GamePlace &place)
{
    ++games_read;
    if (game.left_out || filters.fails_at_end(game)) {
        // left_out is one-based, 0 meaning no filter failed yet: 3 counts in slot 2, while 0 here
        // means only the end check failed.
        ++left_out[game.left_out ? game.left_out - 1u : std::size_t(Filter::FinishedOnly)];
        return;
    }
    GameOutcome outcome = record_game(game, rules, pairs);
    if (outcome.status != GameStatus::Recorded) {
        outcome.line += place.line_base;
        note(place, std::move(outcome));
    }
    if (pairs.memory() > pairs_budget)
        spill_pairs();
}

void WorkerResult::note(const GamePlace &place, GameOutcome &&outcome)
{
    (outcome.status == GameStatus::Damaged ? damaged : skipped) += 1;
    // Once the tally is full, new kinds go uncounted there, but skipped still includes them.
    if (outcome.status == GameStatus::Skipped) {
        const auto found = skip_kinds.find(outcome.kind);
        if (found != skip_kinds.end())
            ++found->second;
        else if (skip_kinds.size() < kSkipKindsCounted)
            skip_kinds.emplace(std::move(outcome.kind), 1);
    }
    Problem problem{place.stream, place.ordinal, outcome.line, outcome.status, std::move(outcome.reason)};
    // The list stays sorted, so when full only a problem earlier than its last enters, pushing
    // that one out.
    if (first_problems.size() == kReasonsShown) {
        if (!comes_before(problem, first_problems.back()))
            return;
        first_problems.pop_back();
    }
    first_problems.insert(std::upper_bound(first_problems.begin(), first_problems.end(), problem, comes_before),
                          std::move(problem));
}

void WorkerResult::spill_pairs()
{
    const std::unique_ptr<RunWriter> run = spill->new_run();
    for (const PairSpan &span : pairs.sorted_spans())
        for (const PackedPair *pair = span.begin; pair != span.end; ++pair)
            run->add(*pair);
    run->close();
    // Cleared only after the run is closed, since the spans point into the table.
    pairs.clear();
}

} // namespace zbook
