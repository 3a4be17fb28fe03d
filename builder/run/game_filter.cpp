/*
 * Turns the text of tags and option values into numbers, speeds and spans of days, and tries games
 * against the thresholds set in GameFilters. Parsing is strict: text of another form gives an
 * empty optional, and a filter in force treats that as a failure, so a game lacking a usable tag
 * is left out. Numbers go through whole_number, which clips large values instead of wrapping.
 * Dates become YYYYMMDD numbers, so the date filters are plain comparisons. The tags are judged by
 * failed_by_tags, and fails_at_end judges the result once the game has been read.
 */
#include "run/game_filter.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zbook {
namespace {

constexpr std::uint64_t kIncrementMoves = 40;
constexpr std::uint64_t kNumberLimit = std::numeric_limits<std::uint64_t>::max() / 100;  // room for 40 x INC

// A number in a tag; one too large to hold stays above any threshold.
std::optional<std::uint64_t> tag_number(std::string_view text)
{
    return whole_number(text, kNumberLimit);
}

// "SECONDS", "SECONDS+INC" or "MOVES/SECONDS": a period after the first of a TimeControl, only checked.
bool is_period(std::string_view period)
{
    // Only the first mark splits the period, so "40/7200+30" leaves "7200+30" as its second number
    // and is refused.
    const std::size_t mark = period.find_first_of("+/");
    if (mark == std::string_view::npos)
        return tag_number(period).has_value();
    return tag_number(period.substr(0, mark)) && tag_number(period.substr(mark + 1));
}

std::optional<Speed> speed_of_seconds(std::uint64_t seconds)
{
    // Each bound belongs to the slower speed: 179 seconds is bullet, 180 is blitz.
    if (seconds < 30)
        return Speed::UltraBullet;
    if (seconds < 180)
        return Speed::Bullet;
    if (seconds < 480)
        return Speed::Blitz;
    if (seconds < 1500)
        return Speed::Rapid;
    return Speed::Classical;
}

bool is_leap_year(unsigned year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned days_in_month(unsigned year, unsigned month)
{
    static const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12 already, as it indexes the table; the leap day is the bool added
    // as 1.
    return lengths[month - 1] + (month == 2 && is_leap_year(year));
}

// A part of a date: its digits as a number, or nothing when it is all '?'; false for anything else.
bool date_part(std::string_view text, std::optional<unsigned> &value)
{
    if (text.find_first_not_of('?') == std::string_view::npos) {
        value.reset();
        return true;
    }
    const std::optional<std::uint64_t> number = tag_number(text);
    if (number)
        value = unsigned(*number);
    return number.has_value();
}

// Folds ASCII letters of text only, whatever the locale; upper must be in capitals already.
bool equals_ignoring_case(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? char(text[i] - 'a' + 'A') : text[i];
        if (c != upper[i])
            return false;
    }
    return true;
}

bool is_bot(const PgnGame &game, std::string_view title_tag)
{
    const std::optional<std::string_view> title = game.tag(title_tag);
    return title && equals_ignoring_case(*title, "BOT");
}

// A rating of plain digits at least min_elo; a value cut for its length is no rating.
bool rated_at_least(const PgnGame &game, std::string_view elo_tag, std::uint64_t min_elo)
{
    const std::optional<PgnGame::TagValue> elo = game.tag_value(elo_tag);
    // A game without the tag fails just as one rated too low does.
    if (!elo || elo->cut())
        return false;
    const std::optional<std::uint64_t> rating = tag_number(elo->kept);
    return rating && *rating >= min_elo;
}

std::string day_text(Day day)
{
    char text[16];
    // 20240229 splits into 2024, 02 and 29.
    std::snprintf(text, sizeof text, "%04u.%02u.%02u", day / 10000, day / 100 % 100, day % 100);
    return text;
}

} // namespace

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t cap)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Past the cap the value stays put, but the loop still checks the remaining characters.
        // With a cap of 99, "1234" goes 1, 12, 100 and stays at 100.
        if (value <= cap)
            value = std::min(value * 10 + std::uint64_t(c - '0'), cap + 1);
    }
    return value;
}

const char *speed_name(Speed speed)
{
    // Indexed by the enum's value, so the order must be that of Speed.
    static const char *const names[] = {"ultrabullet", "bullet", "blitz", "rapid", "classical", "correspondence"};
    return names[std::size_t(speed)];
}

std::optional<Speed> speed_of_time_control(std::string_view text)
{
    if (text == "-")
        return Speed::Correspondence;
    std::size_t colon = text.find(':');
    const std::string_view first = text.substr(0, colon);
    const std::size_t slash = first.find('/');
    if (slash == std::string_view::npos) {
        if (colon != std::string_view::npos)
            return std::nullopt;  // only periods of moves come one after another
        const std::size_t plus = first.find('+');
        const std::optional<std::uint64_t> base = tag_number(first.substr(0, plus));
        // No '+' means an increment of 0, while "300+" has an empty one and is refused.
        const std::optional<std::uint64_t> increment =
            plus == std::string_view::npos ? 0 : tag_number(first.substr(plus + 1));
        if (!base || !increment)
            return std::nullopt;
        // Both numbers are at most kNumberLimit + 1, so the sum cannot wrap. "180+2" counts 180 +
        // 40 x 2 = 260 seconds: blitz.
        return speed_of_seconds(*base + kIncrementMoves * *increment);
    }
    const std::optional<std::uint64_t> seconds = tag_number(first.substr(slash + 1));
    if (!tag_number(first.substr(0, slash)) || !seconds)
        return std::nullopt;
    // Later periods add no time, but one malformed period refuses the whole value. "40/7200:3600"
    // counts 7200 seconds: classical.
    while (colon != std::string_view::npos) {
        const std::size_t next = text.find(':', colon + 1);
        if (!is_period(text.substr(colon + 1, next == std::string_view::npos ? next : next - colon - 1)))
            return std::nullopt;
        colon = next;
    }
    return speed_of_seconds(*seconds);
}

std::optional<Day> parse_day(std::string_view text)
{
    const std::optional<DaySpan> span = date_span(text);
    // An unknown month or day makes the span longer than one day, so only a full date passes.
    if (!span || span->first != span->last)
        return std::nullopt;
    return span->first;
}

std::optional<DaySpan> date_span(std::string_view text)
{
    // The fixed length and dots keep the substr positions below within the text.
    if (text.size() != 10 || text[4] != '.' || text[7] != '.')
        return std::nullopt;
    std::optional<unsigned> year, month, day;
    if (!date_part(text.substr(0, 4), year) || !date_part(text.substr(5, 2), month) ||
        !date_part(text.substr(8, 2), day) || !year)
        return std::nullopt;
    // Must come before days_in_month, which relies on a month in range.
    if (month && (*month < 1 || *month > 12))
        return std::nullopt;
    if (month && day && (*day < 1 || *day > days_in_month(*year, *month)))
        return std::nullopt;
    const Day base = *year * 10000;
    if (!month)  // a day without its month narrows nothing
        return DaySpan{base + 101, base + 1231};
    if (!day)
        return DaySpan{base + *month * 100 + 1, base + *month * 100 + days_in_month(*year, *month)};
    const Day exact = base + *month * 100 + *day;
    return DaySpan{exact, exact};
}

std::optional<unsigned> parse_speed_list(std::string_view text)
{
    unsigned speeds = 0;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto named = [item](Speed speed) { return item == speed_name(speed); };
        const auto found = std::find_if(kSpeeds.begin(), kSpeeds.end(), named);
        // An empty item matches no name, so empty text and a trailing comma are refused.
        if (found == kSpeeds.end())
            return std::nullopt;
        // A repeated name sets the same bit again. "blitz,rapid" gives 4 | 8 = 12.
        speeds |= 1u << unsigned(*found);
        if (comma == std::string_view::npos)
            return speeds;
        text.remove_prefix(comma + 1);
    }
}

bool GameFilters::in_force(Filter filter) const
{
    switch (filter) {
    case Filter::MinElo: return min_elo.has_value();
    case Filter::Speed: return speeds != 0;
    case Filter::Since: return since.has_value();
    case Filter::Until: return until.has_value();
    case Filter::NoBots: return no_bots;
    case Filter::FinishedOnly: return finished_only;
    }
    return false;
}

bool GameFilters::any_in_force() const
{
    return any_on_tags() || finished_only;
}

bool GameFilters::any_on_tags() const
{
    // The optionals are tested for presence, not value: a min_elo of 0 is in force and still
    // leaves out unrated games.
    return min_elo || speeds || since || until || no_bots;
}

std::string GameFilters::describe(Filter filter) const
{
    switch (filter) {
    case Filter::MinElo: return "min-elo " + std::to_string(min_elo.value_or(0));
    case Filter::Speed: {
        std::string list;
        // Goes by kSpeeds, so the names come out in that order however the option listed them.
        for (Speed speed : kSpeeds)
            if (speeds >> unsigned(speed) & 1)
                list += (list.empty() ? "" : ",") + std::string(speed_name(speed));
        return "speed " + list;
    }
    case Filter::Since: return "since " + day_text(since.value_or(0));
    case Filter::Until: return "until " + day_text(until.value_or(0));
    case Filter::NoBots: return "no-bots";
    case Filter::FinishedOnly: return "finished-only";
    }
    return {};
}

// Must name each tag that failed_by_tags looks up under the same filter; a new lookup there needs
// its name here.
std::vector<std::string> GameFilters::tag_names() const
{
    std::vector<std::string> names;
    if (min_elo)
        names.insert(names.end(), {"WhiteElo", "BlackElo"});
    if (speeds)
        names.emplace_back("TimeControl");
    if (since || until)
        names.insert(names.end(), {"UTCDate", "Date"});
    if (no_bots)
        names.insert(names.end(), {"WhiteTitle", "BlackTitle"});
    if (finished_only)
        names.emplace_back("Result");
    return names;
}

// The checks run in the order of Filter, since the first failure is the one returned and counted.
std::optional<Filter> GameFilters::failed_by_tags(const PgnGame &game) const
{
    if (min_elo && !(rated_at_least(game, "WhiteElo", *min_elo) && rated_at_least(game, "BlackElo", *min_elo)))
        return Filter::MinElo;
    if (speeds) {
        const std::optional<std::string_view> time_control = game.tag("TimeControl");
        const std::optional<Speed> speed = time_control ? speed_of_time_control(*time_control) : std::nullopt;
        // A missing or unreadable TimeControl fails whichever speeds are kept.
        if (!speed || !(speeds >> unsigned(*speed) & 1))
            return Filter::Speed;
    }
    if (since || until) {
        std::optional<std::string_view> date = game.tag("UTCDate");
        // Date is used only where UTCDate is absent; a UTCDate that is present but unknown does
        // not fall back to it.
        if (!date)
            date = game.tag("Date");
        const std::optional<DaySpan> span = date ? date_span(*date) : std::nullopt;
        if (since && (!span || span->first < *since))
            return Filter::Since;
        if (until && (!span || span->last > *until))
            return Filter::Until;
    }
    if (no_bots && (is_bot(game, "WhiteTitle") || is_bot(game, "BlackTitle")))
        return Filter::NoBots;
    return std::nullopt;
}

// Separate from failed_by_tags, which does not look at finished_only, so passing the tags does not
// settle this one.
bool GameFilters::fails_at_end(const PgnGame &game) const
{
    return finished_only && game.result() == GameResult::Unknown;
}

} // namespace zbook
