#pragma once
// Which games a build takes, by their tags: the filters of the command line, their values, and the rules that
// pass or leave out a game. Pure functions of text and of a game read.
#include "pgn/pgn_reader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zbook {

// Plain decimal digits, at least one, as a number; a larger number than cap, however many digits it has, comes
// back as cap + 1. The cap is at most a tenth of the largest std::uint64_t.
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t cap);

enum class Speed : std::uint8_t { UltraBullet, Bullet, Blitz, Rapid, Classical, Correspondence };
constexpr std::array<Speed, 6> kSpeeds = {Speed::UltraBullet, Speed::Bullet,    Speed::Blitz,
                                          Speed::Rapid,       Speed::Classical, Speed::Correspondence};
const char *speed_name(Speed speed);

// A TimeControl value's speed: "-" is correspondence; "BASE" or "BASE+INC" in seconds counts BASE + 40 x INC;
// "MOVES/SECONDS" periods ("40/7200:3600") count the first period's seconds. Nothing for any other form.
std::optional<Speed> speed_of_time_control(std::string_view text);

// A day as the number YYYYMMDD, so that days order as numbers do.
using Day = std::uint32_t;

// "YYYY.MM.DD", a day of the calendar.
std::optional<Day> parse_day(std::string_view text);

// The days a game's date may stand for: "2019.??.??" is all of 2019, "2019.05.??" all of May. Nothing for an
// unknown year, or anything but "YYYY.MM.DD" with whole parts of digits or of '?'.
struct DaySpan {
    Day first, last;
};
std::optional<DaySpan> date_span(std::string_view text);

// The filters, in the order a game is tried against them; a game left out counts for the first it fails.
enum class Filter : std::uint8_t { MinElo, Speed, Since, Until, NoBots, FinishedOnly };
constexpr std::size_t kFilterCount = 6;

struct GameFilters {
    std::optional<std::uint64_t> min_elo;
    unsigned speeds = 0;  // a bit for each speed kept (1 << Speed); none: any speed
    std::optional<Day> since, until;
    bool no_bots = false;
    bool finished_only = false;

    bool in_force(Filter filter) const;
    bool any_in_force() const;
    // Decided by the tags alone, before the movetext is read.
    bool any_on_tags() const;
    // As on the command line without its dashes: "min-elo 2400", "speed blitz,rapid", "no-bots".
    std::string describe(Filter filter) const;
    // The tags the filters in force read.
    std::vector<std::string> tag_names() const;

    // The first filter of the tags the game fails, if any.
    std::optional<Filter> failed_by_tags(const PgnGame &game) const;
    // --finished-only, which needs the whole game: its termination marker comes last.
    bool fails_at_end(const PgnGame &game) const;
};

// A --speed value: a comma list of speed names, as bits (1 << Speed). Nothing when an item is not one.
std::optional<unsigned> parse_speed_list(std::string_view text);

} // namespace zbook
