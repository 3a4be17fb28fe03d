// Prints the speed of move generation (perft) and of reading and playing SAN move tokens.
// Usage: zbook_chess_bench [games]   (default 20000 pseudo-random games of up to 80 plies)
#include "chess/movegen.h"
#include "chess/position.h"
#include "chess/tests/move_text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zbook;

namespace {

// Times two workloads on a monotonic clock: counting the nodes of two fixed positions, then
// reading SAN tokens back into moves and playing them. The games are generated and written as text
// before the second clock starts, so only parsing, key and move encoding, and play are measured. A
// fixed generator seed gives each run with the same game count the same tokens.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bench_perft(const char *name, const char *fen, int depth) {
    // The FEN must be one that from_fen accepts, as its result is dereferenced unchecked.
    const Position pos = *Position::from_fen(fen);
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t nodes = perft(pos, depth);
    const double elapsed = seconds_since(start);
    std::printf("perft %-9s depth %d: %llu nodes in %.3f s, %.1f M nodes/s\n", name, depth,
                static_cast<unsigned long long>(nodes), elapsed, double(nodes) / elapsed / 1e6);
}

// Games played by a fixed pseudo-random choice among the legal moves, written as SAN.
std::vector<std::vector<std::string>> random_games(int count) {
    // Must not be zero, since the xorshift step below maps zero to itself. The state carries over
    // from game to game, so the games differ.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::vector<std::vector<std::string>> games(static_cast<std::size_t>(count));
    for (auto &game : games) {
        Position pos = Position::start();
        for (int ply = 0; ply < 80; ++ply) {
            MoveList legal;
            generate_legal_moves(pos, legal);
            if (!legal.size)
                break;
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const Move m = legal.moves[state % std::uint64_t(legal.size)];
            // The token is written before the move is played, because SAN depends on the position
            // the move starts from.
            game.push_back(testing::san_token(pos, m));
            pos.play(m);
        }
    }
    return games;
}

} // namespace

int main(int argc, char **argv) {
    // Text without a leading number gives 0 and so ends in the usage message.
    const int games_count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (games_count <= 0) {
        std::fprintf(stderr, "usage: zbook_chess_bench [games]\n");
        return 2;
    }

    bench_perft("start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 6);
    bench_perft("kiwipete", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5);

    const auto games = random_games(games_count);
    std::size_t tokens = 0;
    std::uint64_t checksum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto &game : games) {
        Position pos = Position::start();
        for (const std::string &token : game) {
            const auto m = pos.parse_move(token);
            if (!m) {
                std::fprintf(stderr, "token %s refused in %s\n", token.c_str(), pos.fen().c_str());
                return 1;
            }
            // Printing a value that depends on every key and encoded move keeps the compiler from
            // dropping that work.
            checksum ^= pos.key() + pos.polyglot_move(*m);
            pos.play(*m);
            ++tokens;
        }
    }
    const double elapsed = seconds_since(start);
    // For example, 1,600,000 tokens in 0.8 s print as 2.0 M tokens/s and 500 ns per token.
    std::printf("SAN tokens read and played: %zu in %.3f s, %.1f M tokens/s, %.0f ns per token (checksum %016llx)\n",
                tokens, elapsed, double(tokens) / elapsed / 1e6, elapsed / double(tokens) * 1e9,
                static_cast<unsigned long long>(checksum));
    return 0;
}
