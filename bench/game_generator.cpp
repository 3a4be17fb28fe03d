// Game generation: move choice, endings and PGN text.
#include "game_generator.h"

#include "chess/bitboard.h"
#include "chess/movegen.h"
#include "chess/position.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zbook::gamegen {

namespace {

constexpr int OPENING_PLIES_MIN = 8, OPENING_PLIES_MAX = 14;
constexpr int OPENING_WEIGHTS[] = {16, 8, 4, 2, 1};  // of the 3-5 candidates, best first
constexpr int RESIGN_FROM_PLY = 30;
constexpr int MIN_PLIES = 24;
constexpr int MOVE_CAP = 240;    // plies
constexpr int PLAYERS = 30000;
constexpr std::uint64_t GAMES_A_DAY = 2000;
constexpr std::size_t LINE_WIDTH = 80;
constexpr int PIECE_VALUE[7] = {0, 100, 320, 330, 500, 900, 0};
constexpr int START_MATERIAL = 8 * 100 + 2 * 320 + 2 * 330 + 2 * 500 + 900;
constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ULL;

// splitmix64's finaliser: a good 64-bit hash, and with a counter a fast generator good from any seed.
constexpr std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed), noise_state_(mix(~seed)) {}
    std::uint64_t next() { return mix(state_ += 0x9E3779B97F4A7C15ULL); }
    // Uniform in [0, n).
    int below(int n) { return int((next() >> 32) * std::uint64_t(n) >> 32); }
    // Roughly uniform in [0, n) for n up to a few hundred: the high bits of a plain LCG, one multiply a draw,
    // as it runs for every legal move of every ply.
    int noise(int n) {
        noise_state_ = noise_state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return int((noise_state_ >> 48) * unsigned(n) >> 16);
    }

private:
    std::uint64_t state_;
    std::uint64_t noise_state_;
};

Bitboard attacks_by(const Position &pos, Color c) {
    const Bitboard occupied = pos.pieces();
    Bitboard attacks = pawn_attacks_bb(c, pos.pieces(c, PAWN)) | KING_ATTACKS[pos.king_square(c)];
    for (PieceType pt : {KNIGHT, BISHOP, ROOK, QUEEN})
        for (Bitboard b = pos.pieces(c, pt); b;)
            attacks |= piece_attacks(pt, pop_lsb(b), occupied);
    return attacks;
}

// How good a move looks at a glance: material won or left en prise, checks, development and the centre early,
// castling, king safety while queens are on, pawns running in the endgame. No search. The per-move part is
// table lookups without branches, as it runs for every legal move of every ply.
class MoveJudge {
public:
    MoveJudge(const Position &pos, int ply) : pos_(pos) {
        const Color us = pos.side_to_move(), them = ~us;
        const Square their_king = pos.king_square(them);
        const bool opening = ply < 20, queens_on = pos.pieces(QUEEN);
        threatened_ = attacks_by(pos, them);
        checking_[PAWN] = PAWN_ATTACKS[them][their_king];
        for (PieceType pt : {KNIGHT, BISHOP, ROOK, QUEEN})
            checking_[pt] = piece_attacks(pt, their_king, pos.pieces());
        if (opening) {
            undeveloped_ = (pos.pieces(us, KNIGHT, BISHOP) & rank_bb(us == WHITE ? 0 : 7)) |
                           (pos.pieces(us, PAWN) & (file_bb(3) | file_bb(4)) & rank_bb(us == WHITE ? 1 : 6));
            centre_ = 1;
            piece_bonus_[ROOK] = piece_bonus_[QUEEN] = -25;
        }
        if (queens_on)
            piece_bonus_[KING] = -40;
        else if (!opening)
            pawn_rank_bonus_ = 10;
        us_ = us;
    }

    int operator()(Move m) const {
        const Square from = m.from(), to = m.to();
        const PieceType pt = type_of(pos_.piece_on(from));
        if (m.kind() != MoveKind::NORMAL)
            return special(m, pt);
        const int to_threatened = int(threatened_ >> to & 1);
        const int from_threatened = int(threatened_ >> from & 1);
        return PIECE_VALUE[type_of(pos_.piece_on(to))] - to_threatened * PIECE_VALUE[pt] +
               from_threatened * (1 - to_threatened) * PIECE_VALUE[pt] / 2 + int(checking_[pt] >> to & 1) * 60 +
               piece_bonus_[pt] + int(undeveloped_ >> from & 1) * 32 + centre_ * CENTRE_BONUS[to] +
               (pt == PAWN) * pawn_rank_bonus_ * relative_rank(us_, to);
    }

private:
    // d4-e5 most, the ring c3-f6 less, the rim files less than nothing.
    static constexpr std::array<int, 64> CENTRE_BONUS = [] {
        std::array<int, 64> bonus{};
        for (int s = 0; s < 64; ++s) {
            const int file = s % 8, rank = s / 8;
            const bool ring = file >= 2 && file <= 5 && rank >= 2 && rank <= 5;
            const bool core = file >= 3 && file <= 4 && rank >= 3 && rank <= 4;
            bonus[std::size_t(s)] = core ? 30 : ring ? 10 : file == 0 || file == 7 ? -10 : 0;
        }
        return bonus;
    }();

    int special(Move m, PieceType pt) const {
        if (m.kind() == MoveKind::CASTLING)
            return 90;
        if (m.kind() == MoveKind::EN_PASSANT)
            return PIECE_VALUE[PAWN] - int(threatened_ >> m.to() & 1) * PIECE_VALUE[PAWN];
        const PieceType lands = m.promotion();
        return PIECE_VALUE[type_of(pos_.piece_on(m.to()))] + PIECE_VALUE[lands] - PIECE_VALUE[pt] -
               int(threatened_ >> m.to() & 1) * PIECE_VALUE[lands] + int(checking_[lands] >> m.to() & 1) * 60;
    }

    const Position &pos_;
    Color us_;
    Bitboard threatened_;
    Bitboard checking_[KING + 1] = {};  // none for the king
    Bitboard undeveloped_ = 0;
    int centre_ = 0;
    int piece_bonus_[KING + 1] = {};
    int pawn_rank_bonus_ = 0;
};

// The opening: the position's key alone picks its 3-5 candidates and their order, so every game reaching it
// (by any move order) chooses among the same moves with the same weights.
Move opening_move(const Position &pos, const MoveList &legal, const MoveJudge &judge, Random &random) {
    struct Candidate {
        int score;
        std::uint16_t move;
    };
    Candidate candidates[256];
    for (int i = 0; i < legal.size; ++i) {
        const Move m = legal.moves[i];
        candidates[i] = {judge(m) + int(mix(pos.key() ^ m.data) & 15), m.data};
    }
    const int kept = std::min(legal.size, 3 + int(mix(pos.key()) % 3));
    std::partial_sort(candidates, candidates + kept, candidates + legal.size,
                      [](const Candidate &a, const Candidate &b) {
                          return a.score != b.score ? a.score > b.score : a.move < b.move;
                      });
    int total = 0;
    for (int i = 0; i < kept; ++i)
        total += OPENING_WEIGHTS[i];
    int pick = random.below(total);
    int i = 0;
    while (pick >= OPENING_WEIGHTS[i])
        pick -= OPENING_WEIGHTS[i++];
    Move chosen;
    chosen.data = candidates[i].move;
    return chosen;
}

// Later: the best looking move after noise; weaker players see more noise.
Move varied_move(const MoveList &legal, const MoveJudge &judge, Random &random, int noise) {
    Move best = legal.moves[0];
    int best_score = INT32_MIN;
    for (Move m : legal) {
        const int score = judge(m) + random.noise(noise);
        if (score > best_score)
            best_score = score, best = m;
    }
    return best;
}

bool insufficient_material(const Position &pos) {
    if (pos.pieces(PAWN) | pos.pieces(ROOK) | pos.pieces(QUEEN))
        return false;
    const Bitboard minors = pos.pieces(KNIGHT) | pos.pieces(BISHOP);
    return !more_than_one(minors) ||
           (!pos.pieces(KNIGHT) && (!(minors & DARK_SQUARES) || !(minors & ~DARK_SQUARES)));
}

// keys: the positions since the last capture or pawn move, the current one last.
bool third_occurrence(const std::vector<std::uint64_t> &keys) {
    int seen = 0;
    for (std::size_t i = keys.size() - 1; i >= 2 && seen < 2;) {
        i -= 2;
        seen += keys[i] == keys.back();
    }
    return seen == 2;
}

// The side to move, behind by at least a minor piece after the opening, gives up now and then; the further
// behind, the sooner.
bool resigns(int deficit, int ply, Random &random) {
    return ply >= RESIGN_FROM_PLY && deficit >= 300 && random.below(4500) < std::min(deficit - 200, 750);
}

// ECO codes as numbers: A00 is 0, B00 100, ..., E99 499. The letter and range follow the first two moves, as
// the real classification does; the number within the range comes from the position the opening reached.
struct EcoRange {
    const char *first, *second;  // coordinates; nullptr matches any move
    int low, high;
};
constexpr EcoRange ECO_RANGES[] = {
    {"e2e4", "e7e5", 220, 299}, {"e2e4", "e7e6", 200, 219}, {"e2e4", "c7c5", 120, 199}, {"e2e4", nullptr, 100, 119},
    {"d2d4", "d7d5", 300, 369}, {"d2d4", "g8f6", 400, 499}, {"d2d4", nullptr, 40, 44},  {"c2c4", nullptr, 10, 39},
    {"g1f3", nullptr, 4, 9},    {nullptr, nullptr, 0, 3},
};

std::string eco_code(Move first, Move second, std::uint64_t opening_key) {
    const auto matches = [](Move m, const char *coordinates) {
        return !coordinates || (m.from() == make_square(coordinates[0] - 'a', coordinates[1] - '1') &&
                                m.to() == make_square(coordinates[2] - 'a', coordinates[3] - '1'));
    };
    const EcoRange *range = ECO_RANGES;
    while (!matches(first, range->first) || !matches(second, range->second))
        ++range;
    const int code = range->low + int(mix(opening_key) % std::uint64_t(range->high - range->low + 1));
    return {char('A' + code / 100), char('0' + code / 10 % 10), char('0' + code % 10)};
}

struct Player {
    std::string name;
    int elo;  // its strength in play, 1000-2800
    const char *title;  // "BOT", a master's title, or none
};

// The rating shown for a strength: 800-3000, most players near 1600 and few far above, as on a large server.
int shown_rating(int elo) {
    const int t = std::clamp(elo - 1000, 0, 1800);
    return int(800 + 1100 * t / 1800 + std::int64_t(1100) * t * t / (1800 * 1800));
}

// A game's time control as a server writes it, with the share of games (per mille) and the event's speed.
struct TimeControl {
    const char *tag;
    const char *speed;
    int base, increment;  // seconds; correspondence has no clock
    int per_mille;
};
constexpr TimeControl TIME_CONTROLS[] = {
    {"15+0", "UltraBullet", 15, 0, 10},      {"30+0", "Bullet", 30, 0, 50},
    {"60+0", "Bullet", 60, 0, 150},          {"120+1", "Bullet", 120, 1, 100},
    {"180+0", "Blitz", 180, 0, 180},         {"180+2", "Blitz", 180, 2, 120},
    {"300+0", "Blitz", 300, 0, 80},          {"300+3", "Blitz", 300, 3, 50},
    {"600+0", "Rapid", 600, 0, 120},         {"600+5", "Rapid", 600, 5, 60},
    {"900+10", "Rapid", 900, 10, 40},        {"1800+0", "Classical", 1800, 0, 20},
    {"1800+20", "Classical", 1800, 20, 10},  {"-", "Correspondence", 0, 0, 10},
};

const TimeControl &time_control(Random &random) {
    int pick = random.below(1000);
    for (const TimeControl &control : TIME_CONTROLS) {
        if (pick < control.per_mille)
            return control;
        pick -= control.per_mille;
    }
    return TIME_CONTROLS[0];
}

Player player(int id) {
    static const char *const first[] = {"Al", "Bor", "Cas", "Dra", "El", "Fen", "Gar", "Hal", "Is", "Jor", "Kel", "Lan",
                                        "Mor", "Nel", "Or", "Pav", "Quin", "Ros", "Sal", "Tor", "Ul", "Vic", "Wil", "Zar"};
    static const char *const second[] = {"ban", "cor", "den", "dor", "ek", "fin", "gen", "ia", "ik", "ken", "lin", "lo",
                                         "mir", "nar", "ov", "ra", "rik", "sen", "ta", "tis", "us", "vin", "win", "zo"};
    Player p{std::string(first[id % 24]) + second[id / 24 % 24], 0, nullptr};
    if (id >= 24 * 24)
        p.name += std::to_string(id / (24 * 24));
    const std::uint64_t h = mix(std::uint64_t(id) + 0x5EED);
    p.elo = 1000 + int(h % 901) + int((h >> 32) % 901);
    // About one player in fifty is an engine's account; some of the strongest hold titles.
    const int roll = int(mix(h) % 100);
    p.title = roll < 2 ? "BOT" : shown_rating(p.elo) >= 2400 && roll < 40 ? (roll < 20 ? "GM" : "IM") : nullptr;
    return p;
}

void append_number(std::string &out, long value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void append_two_digits(std::string &out, int value) {
    out += char('0' + value / 10);
    out += char('0' + value % 10);
}

// "2024.01.01" and on, GAMES_A_DAY games a day.
std::string date_of(std::uint64_t index) {
    int year = 2024, month = 1;
    std::uint64_t day = index / GAMES_A_DAY;
    for (;;) {
        static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        const std::uint64_t length = std::uint64_t(lengths[month - 1] + (month == 2 && leap));
        if (day < length)
            break;
        day -= length;
        if (++month == 13)
            month = 1, ++year;
    }
    std::string text;
    append_number(text, year);
    text += '.';
    append_two_digits(text, month);
    text += '.';
    append_two_digits(text, int(day) + 1);
    return text;
}

void append_tag(std::string &out, std::string_view name, std::string_view value) {
    out += '[';
    out += name;
    out += " \"";
    out += value;
    out += "\"]\n";
}

// Movetext as space-separated units wrapped before LINE_WIDTH; a unit (a numbered move, a comment) never
// breaks.
class Movetext {
public:
    explicit Movetext(std::string &text) : text_(text) { text_.clear(); }

    void add(std::string_view unit) {
        if (text_.size() > line_start_) {
            if (text_.size() - line_start_ + 1 + unit.size() >= LINE_WIDTH) {
                text_ += '\n';
                line_start_ = text_.size();
            } else {
                text_ += ' ';
            }
        }
        text_ += unit;
    }

private:
    std::string &text_;
    std::size_t line_start_ = 0;
};

struct PlayedGame {
    Ending ending = Ending::MoveCap;
    const char *result = "*";
    int plies = 0;
    Move first_moves[2];
    std::uint64_t opening_key = 0;  // of the position where the opening ended
};

// Plays one game, writing its movetext with the result into text; keys is room for the repetition check.
PlayedGame play_game(Random &random, const int noise[2], const TimeControl &control, const GeneratorOptions &options,
                     std::string &text, std::vector<std::uint64_t> &keys) {
    const int opening_plies = OPENING_PLIES_MIN + random.below(OPENING_PLIES_MAX - OPENING_PLIES_MIN + 1);

    Position pos = Position::start();
    MoveList legal;
    generate_legal_moves(pos, legal);
    keys.assign(1, pos.key());
    Movetext movetext(text);
    std::string unit;
    PlayedGame game;
    game.opening_key = pos.key();
    int clock[2] = {control.base, control.base};
    int material[2] = {START_MATERIAL, START_MATERIAL};
    int eval_drift = 0, halfmoves = 0, ply = 0;
    bool after_comment = false;
    for (;;) {
        const Color mover = pos.side_to_move();
        const MoveJudge judge(pos, ply);
        const Move m = ply < opening_plies ? opening_move(pos, legal, judge, random)
                                           : varied_move(legal, judge, random, noise[mover]);
        if (ply < 2)
            game.first_moves[ply] = m;
        const PieceType captured = m.kind() == MoveKind::CASTLING   ? NO_PIECE_TYPE
                                   : m.kind() == MoveKind::EN_PASSANT ? PAWN
                                                                      : type_of(pos.piece_on(m.to()));
        const bool resets = captured || type_of(pos.piece_on(m.from())) == PAWN;
        material[~mover] -= PIECE_VALUE[captured];
        if (m.kind() == MoveKind::PROMOTION)
            material[mover] += PIECE_VALUE[m.promotion()] - PIECE_VALUE[PAWN];

        unit.clear();
        if (mover == WHITE || after_comment) {
            append_number(unit, ply / 2 + 1);
            unit += mover == WHITE ? ". " : "... ";
        }
        unit += pos.san(m);
        movetext.add(unit);

        pos.play(m);
        ++ply;
        if (ply == opening_plies)
            game.opening_key = pos.key();
        halfmoves = resets ? 0 : halfmoves + 1;
        if (resets)
            keys.clear();
        keys.push_back(pos.key());
        legal.size = 0;
        generate_legal_moves(pos, legal);

        bool over = true;
        if (!legal.size)
            game.ending = pos.checkers() ? Ending::Checkmate : Ending::Stalemate;
        else if (insufficient_material(pos))
            game.ending = Ending::InsufficientMaterial;
        else if (halfmoves >= 100)
            game.ending = Ending::FiftyMoves;
        else if (third_occurrence(keys))
            game.ending = Ending::Repetition;
        else if (ply >= MOVE_CAP)
            game.ending = Ending::MoveCap;
        else if (resigns(material[mover] - material[~mover], ply, random))
            game.ending = Ending::Resignation;
        else
            over = false;

        unit.clear();
        // An engine has no score for a mated side.
        if (options.eval && !(over && game.ending == Ending::Checkmate)) {
            eval_drift = std::clamp(eval_drift + random.below(31) - 15, -150, 150);
            const int centipawns = material[WHITE] - material[BLACK] + eval_drift;
            unit += centipawns < 0 ? "{ [%eval -" : "{ [%eval ";
            append_number(unit, std::abs(centipawns) / 100);
            unit += '.';
            append_two_digits(unit, std::abs(centipawns) % 100);
            unit += ']';
        }
        if (options.clock && control.base > 0) {
            int &left = clock[mover];
            left += control.increment - random.below(left / 16 + 1);
            unit += unit.empty() ? "{ [%clk " : " [%clk ";
            append_number(unit, left / 3600);
            unit += ':';
            append_two_digits(unit, left / 60 % 60);
            unit += ':';
            append_two_digits(unit, left % 60);
            unit += ']';
        }
        after_comment = !unit.empty();
        if (after_comment) {
            unit += " }";
            movetext.add(unit);
        }
        if (over)
            break;
    }

    // Mate and resignation leave the side to move lost; every other end is a draw.
    const bool decisive = game.ending == Ending::Checkmate || game.ending == Ending::Resignation;
    game.result = !decisive ? "1/2-1/2" : pos.side_to_move() == BLACK ? "1-0" : "0-1";
    game.plies = ply;
    movetext.add(game.result);
    return game;
}

} // namespace

GameGenerator::GameGenerator(std::uint64_t seed, GeneratorOptions options) : seed_(seed), options_(options) {}

Ending GameGenerator::append_game(std::uint64_t index, std::string &out) {
    const std::uint64_t stream = mix(seed_) ^ mix(index ^ 0xD1B54A32D192ED03ULL);
    Random random(stream);
    const int white_id = random.below(PLAYERS);
    const int black_id = (white_id + 1 + random.below(PLAYERS - 1)) % PLAYERS;
    Player players[2] = {player(white_id), player(black_id)};
    int noise[2];
    for (Color c : {WHITE, BLACK}) {
        players[c].elo += random.below(41) - 20;
        noise[c] = 100 + (2800 - players[c].elo) / 8;
    }
    const TimeControl &control = time_control(random);
    // Games over within MIN_PLIES (early mates, mostly forced) would recur across a large database, so they are
    // played again with other moves: the games stay distinct.
    PlayedGame game;
    for (std::uint64_t attempt = 1; game.plies < MIN_PLIES; ++attempt) {
        Random moves(mix(stream + attempt));
        game = play_game(moves, noise, control, options_, movetext_, keys_);
    }

    append_tag(out, "Event", std::string("Rated ") + control.speed + " game");
    append_tag(out, "Site", "Generated");
    append_tag(out, "Date", date_of(index));
    append_tag(out, "Round", "-");
    append_tag(out, "White", players[WHITE].name);
    append_tag(out, "Black", players[BLACK].name);
    append_tag(out, "Result", game.result);
    append_tag(out, "UTCDate", date_of(index));
    append_tag(out, "WhiteElo", std::to_string(shown_rating(players[WHITE].elo)));
    append_tag(out, "BlackElo", std::to_string(shown_rating(players[BLACK].elo)));
    for (Color c : {WHITE, BLACK})
        if (players[c].title)
            append_tag(out, c == WHITE ? "WhiteTitle" : "BlackTitle", players[c].title);
    append_tag(out, "ECO", eco_code(game.first_moves[0], game.first_moves[1], game.opening_key));
    append_tag(out, "TimeControl", control.tag);
    append_tag(out, "PlyCount", std::to_string(game.plies));
    out += '\n';
    out += movetext_;
    out += "\n\n";
    return game.ending;
}

std::string generate_game(std::uint64_t seed, std::uint64_t index, const GeneratorOptions &options) {
    std::string text;
    GameGenerator(seed, options).append_game(index, text);
    return text;
}

bool write_games(std::ostream &out, std::uint64_t seed, std::uint64_t count, const GeneratorOptions &options) {
    constexpr std::size_t BLOCK = 1 << 20;
    GameGenerator generator(seed, options);
    std::string block;
    block.reserve(BLOCK + (64 << 10));
    for (std::uint64_t index = 0; index < count && out; ++index) {
        generator.append_game(index, block);
        if (block.size() >= BLOCK || index + 1 == count) {
            out.write(block.data(), std::streamsize(block.size()));
            block.clear();
        }
    }
    return bool(out);
}

} // namespace zbook::gamegen
