#pragma once
// Chess games shaped like a real database, for benchmarks and self-contained tests. Openings are concentrated:
// for the first 8-14 plies each position offers a few candidate moves with falling weights, picked from its key,
// so popular lines and transpositions recur across games. Then comes varied legal play, biased to plausible
// moves, to a natural end. Everything follows from the seed and the game's index.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zbook::gamegen {

struct GeneratorOptions {
    bool clock = false;  // a lichess-style { [%clk 0:03:00] } after every move, from the time control's base
    bool eval = false;   // [%eval 0.25] after every move (in the same comment as the clock)
};

enum class Ending : std::uint8_t {
    Checkmate,             // the mover wins
    Stalemate,             // a draw, as are the rest but resignation
    Repetition,            // the third occurrence of a position
    FiftyMoves,            // 100 plies without a capture or a pawn move
    InsufficientMaterial,  // bare kings, a lone minor piece, or bishops all on one colour
    Resignation,           // the side to move, behind in material, gives up
    MoveCap,               // adjudicated a draw at the longest length allowed
};

// Appends game `index` of the database of `seed`: the tags (the seven tag roster, UTCDate, WhiteElo, BlackElo,
// WhiteTitle and BlackTitle for titled players, ECO, TimeControl, PlyCount), a blank line, the movetext wrapped at
// 80 columns ending in the result, and a blank line. Ratings run from 800 to 3000, most near 1600; about one
// player in fifty is a BOT; time controls cover every speed, in shares like a large server's (blitz and bullet
// most, a percent each of ultrabullet and correspondence).
// Buffers are reused from game to game, so a long run allocates nothing once warm.
class GameGenerator {
public:
    explicit GameGenerator(std::uint64_t seed, GeneratorOptions options = {});
    Ending append_game(std::uint64_t index, std::string &out);

private:
    std::uint64_t seed_;
    GeneratorOptions options_;
    std::string movetext_;
    std::vector<std::uint64_t> keys_;  // positions since the last capture or pawn move
};

// One game as text; the same seed and index give the same bytes.
std::string generate_game(std::uint64_t seed, std::uint64_t index, const GeneratorOptions &options = {});

// Games 0..count-1 of the seed's database, written in blocks of about a megabyte as they are made.
// False when the stream fails.
bool write_games(std::ostream &out, std::uint64_t seed, std::uint64_t count, const GeneratorOptions &options = {});

} // namespace zbook::gamegen
