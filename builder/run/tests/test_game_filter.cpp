// The game filters: tag values as the big databases and older files write them, and which filter leaves a game
// out.
#include "run/game_filter.h"
#include "run/options.h"

#include <QtTest>

using namespace zbook;

namespace {

// The first filter the game fails, by its option's name, or "kept".
QString verdict(const GameFilters &filters, const PgnGame &game)
{
    // The text is picked by the numeric value of Filter, so this list must stand in the enum's
    // order.
    static const char *const names[] = {"min-elo", "speed", "since", "until", "no-bots", "finished-only"};
    if (const std::optional<Filter> failed = filters.failed_by_tags(game))
        return names[std::size_t(*failed)];
    // The end of the game is looked at only after the tags have passed, so a game failing both
    // reports the tag filter.
    return filters.fails_at_end(game) ? "finished-only" : "kept";
}

// Goes through the real command-line parser, so the rows hold option text as a user types it and
// its parsing is tested along the way.
GameFilters filters_of(const QStringList &args)
{
    // An input and an output come first so that the rows need to give only the filter options.
    std::vector<std::string> command{"--pgn", "a", "--output", "b"};
    for (const QString &arg : args)
        command.push_back(arg.toStdString());
    const CommandLine parsed = parse_command_line(command, 1);
    // A mistyped option in a row stops the whole test program here instead of passing as a run
    // without that filter.
    if (parsed.action != CommandLine::Action::Build)
        qFatal("bad filter arguments: %s", parsed.error.c_str());
    return parsed.options.filters;
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row. The
// column names and types there must match the QFETCH calls.
class TestGameFilter : public QObject {
    Q_OBJECT

private slots:
    void time_controls_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("speed");

        // BASE + 40 x INC: under 30 ultrabullet, 180 bullet, 480 blitz, 1500 rapid, else classical.
        QTest::newRow("1/4 minute") << "15+0" << "ultrabullet";
        // 29 and 30 stand on both sides of the first limit: a limit belongs to the slower class.
        // The pairs 479 and 480, 1499 and 1500 do the same further up.
        QTest::newRow("29 s") << "29" << "ultrabullet";
        QTest::newRow("30 s") << "30" << "bullet";
        // A base of zero is valid as long as it is written: 0 + 40 x 1 = 40 s.
        QTest::newRow("0+1: 40 s") << "0+1" << "bullet";
        QTest::newRow("1+0 minutes") << "60+0" << "bullet";
        // The increment decides between these two rows: 120 + 40 = 160 is under 180, while 120 +
        // 80 = 200 is not.
        QTest::newRow("2+1: 160 s") << "120+1" << "bullet";
        QTest::newRow("2+2: 200 s") << "120+2" << "blitz";
        QTest::newRow("3+0") << "180+0" << "blitz";
        QTest::newRow("5+3: 420 s") << "300+3" << "blitz";
        QTest::newRow("479 s") << "479" << "blitz";
        QTest::newRow("8+0: 480 s") << "480+0" << "rapid";
        QTest::newRow("10+5: 800 s") << "600+5" << "rapid";
        QTest::newRow("1499 s") << "1499" << "rapid";
        QTest::newRow("25+0: 1500 s") << "1500+0" << "classical";
        // 900 + 40 x 15 = 1500, which lands exactly on the limit and so counts as classical.
        QTest::newRow("15+15: 1500 s") << "900+15" << "classical";
        QTest::newRow("90+30") << "5400+30" << "classical";
        // Zeros in front don't change the number or make it octal: this is 180 s.
        QTest::newRow("leading zeros") << "0180+00" << "blitz";
        // More than 64 bits can hold. The value must neither wrap round to a fast speed nor be
        // refused.
        QTest::newRow("huge base") << "99999999999999999999999999+1" << "classical";
        QTest::newRow("no clock") << "-" << "correspondence";
        // Periods of moves count the first period's seconds, without increment.
        QTest::newRow("one period of moves") << "40/7200" << "classical";
        QTest::newRow("periods") << "40/7200:3600" << "classical";
        // The increment is allowed in the last period but doesn't count: only the 5400 s of the
        // first period do.
        QTest::newRow("three periods with increment") << "40/5400:20/1800:900+30" << "classical";
        // 300 s alone gives blitz; adding the second period would give 900 s and rapid.
        QTest::newRow("a fast first period") << "40/300:600" << "blitz";
        // Any other form leaves the game out.
        QTest::newRow("empty") << "" << "none";
        QTest::newRow("unknown") << "?" << "none";
        QTest::newRow("sandclock") << "*180" << "none";
        QTest::newRow("minutes") << "3 min" << "none";
        QTest::newRow("no increment after +") << "180+" << "none";
        QTest::newRow("no base") << "+2" << "none";
        QTest::newRow("two increments") << "180+2+2" << "none";
        // A colon may follow only a period with a move count, so a plain base can't start a list.
        QTest::newRow("a period after a base") << "300:600" << "none";
        QTest::newRow("a period after an increment") << "300+5:600" << "none";
        QTest::newRow("moves without seconds") << "40/" << "none";
        QTest::newRow("an empty later period") << "40/7200:" << "none";
        // Later periods don't affect the speed, yet they must still be well formed.
        QTest::newRow("a bad later period") << "40/7200:x" << "none";
        QTest::newRow("increment inside a period of moves") << "40/7200+30" << "none";
        QTest::newRow("blank around") << " 180+0" << "none";
        QTest::newRow("negative") << "-180" << "none";
        QTest::newRow("two dashes") << "--" << "none";
    }

    void time_controls()
    {
        QFETCH(QString, value);
        QFETCH(QString, speed);
        const std::optional<Speed> found = speed_of_time_control(value.toStdString());
        // An empty result is shown as "none", so one text column can hold both the speeds and the
        // refusals.
        QCOMPARE(found ? QString(speed_name(*found)) : QString("none"), speed);
    }

    void dates_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("span");

        QTest::newRow("a day") << "2024.01.31" << "20240131-20240131";
        // An unknown day widens to the whole month, and the last day follows the leap year: 29
        // here, 28 in 2023.
        QTest::newRow("day unknown") << "2024.02.??" << "20240201-20240229";
        QTest::newRow("day unknown, no leap year") << "2023.02.??" << "20230201-20230228";
        // Century years are leap years only when 400 divides them, so 1900 ends February on the
        // 28th and 2000 on the 29th.
        QTest::newRow("day unknown, 1900") << "1900.02.??" << "19000201-19000228";
        QTest::newRow("day unknown, 2000") << "2000.02.??" << "20000201-20000229";
        QTest::newRow("month and day unknown") << "2019.??.??" << "20190101-20191231";
        // A day means nothing without its month, so it is ignored and the span is the whole year.
        QTest::newRow("a day without its month") << "2019.??.15" << "20190101-20191231";
        QTest::newRow("year unknown") << "????.01.31" << "none";
        QTest::newRow("all unknown") << "????.??.??" << "none";
        QTest::newRow("29 February, leap year") << "2024.02.29" << "20240229-20240229";
        // The day is checked against the length of its own month in that year, not just against
        // 31.
        QTest::newRow("29 February, other year") << "2023.02.29" << "none";
        QTest::newRow("day 31 of a short month") << "2024.04.31" << "none";
        QTest::newRow("month 13") << "2024.13.01" << "none";
        QTest::newRow("month 0") << "2024.00.10" << "none";
        QTest::newRow("day 0") << "2024.01.00" << "none";
        QTest::newRow("dashes") << "2024-01-31" << "none";
        QTest::newRow("short parts") << "2024.1.31" << "none";
        QTest::newRow("year alone") << "2024" << "none";
        // A part is either all digits or all question marks; a mix doesn't become a span of
        // October to December.
        QTest::newRow("a part half known") << "2024.1?.??" << "none";
        QTest::newRow("blank after") << "2024.01.31 " << "none";
        QTest::newRow("empty") << "" << "none";
    }

    void dates()
    {
        QFETCH(QString, value);
        QFETCH(QString, span);
        const std::optional<DaySpan> found = date_span(value.toStdString());
        // Days are numbers written as year, month and day, so 2024.01.31 is 20240131 and comparing
        // two numbers compares the dates.
        QCOMPARE(found ? QString("%1-%2").arg(found->first).arg(found->last) : QString("none"), span);
        // An option's date is exactly one day.
        const std::optional<Day> day = parse_day(value.toStdString());
        QCOMPARE(day.has_value(), found && found->first == found->last);
    }

    void games_data()
    {
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("pgn");
        QTest::addColumn<QString>("verdict");

        // The leading newline ends the tag line, and the 1-0 marker makes the game a finished one.
        const QString moves = "\n1. e4 e5 1-0\n";
        const QStringList elo{"--min-elo", "2000"};
        // The minimum itself is enough, and both players must reach it.
        QTest::newRow("both at the minimum") << elo << "[WhiteElo \"2000\"][BlackElo \"2712\"]" + moves << "kept";
        QTest::newRow("one below") << elo << "[WhiteElo \"2400\"][BlackElo \"1999\"]" + moves << "min-elo";
        QTest::newRow("one missing") << elo << "[WhiteElo \"2400\"]" + moves << "min-elo";
        // A rating must be digits only. Most of these hold a number above the minimum, so a
        // lenient reader would keep the game.
        for (const char *value : {"", "?", "-", " 2400", "2400.5", "+2400", "2400 "})
            QTest::newRow(qPrintable(QString("rating \"%1\"").arg(value)))
                << elo << QString("[WhiteElo \"2400\"][BlackElo \"%1\"]").arg(value) + moves << "min-elo";
        QTest::newRow("leading zeros") << elo << "[WhiteElo \"02400\"][BlackElo \"2000\"]" + moves << "kept";
        // A minimum of 0 is still a filter in force: WhiteElo 0 reaches it, but the missing
        // BlackElo fails the game.
        QTest::newRow("min-elo 0 needs ratings") << QStringList{"--min-elo", "0"} << "[WhiteElo \"0\"]" + moves
                                                 << "min-elo";
        // The later 2100 replaces the 900; with the first value the game would fail.
        QTest::newRow("the last of a repeated tag")
            << elo << "[WhiteElo \"900\"][BlackElo \"2100\"][WhiteElo \"2100\"]" + moves << "kept";
        QTest::newRow("tag names are case sensitive") << elo << "[whiteelo \"2100\"][BlackElo \"2100\"]" + moves
                                                      << "min-elo";

        const QStringList fast{"--speed", "bullet,blitz"};
        QTest::newRow("a listed speed") << fast << "[TimeControl \"180+2\"]" + moves << "kept";
        QTest::newRow("a speed not listed") << fast << "[TimeControl \"600+0\"]" + moves << "speed";
        QTest::newRow("no TimeControl") << fast << moves << "speed";
        QTest::newRow("correspondence listed") << QStringList{"--speed", "correspondence"}
                                               << "[TimeControl \"-\"]" + moves << "kept";

        // Both end days belong to the range, as the first day and last day rows show.
        const QStringList year{"--since", "2019.01.01", "--until", "2019.12.31"};
        QTest::newRow("inside") << year << "[Date \"2019.06.15\"]" + moves << "kept";
        QTest::newRow("first day") << year << "[Date \"2019.01.01\"]" + moves << "kept";
        QTest::newRow("last day") << year << "[Date \"2019.12.31\"]" + moves << "kept";
        QTest::newRow("before") << year << "[Date \"2018.12.31\"]" + moves << "since";
        QTest::newRow("after") << year << "[Date \"2020.01.01\"]" + moves << "until";
        QTest::newRow("the whole year") << year << "[Date \"2019.??.??\"]" + moves << "kept";
        // The whole span must fit: December runs to 20191231, one day past the limit, although
        // most of the month lies inside.
        QTest::newRow("a month past the end") << QStringList{"--until", "2019.12.30"} << "[Date \"2019.12.??\"]" + moves
                                              << "until";
        // The same rule at the other end: the span starts on 20191201, a day before the limit.
        QTest::newRow("a month before the start") << QStringList{"--since", "2019.12.02"}
                                                  << "[Date \"2019.12.??\"]" + moves << "since";
        QTest::newRow("a year reaching past the start") << year << "[Date \"2018.??.??\"]" + moves << "since";
        // Without a span both date filters fail, and since is reported because it comes first.
        // With only --until in force, the next row reports until.
        QTest::newRow("year unknown") << year << "[Date \"????.??.??\"]" + moves << "since";
        QTest::newRow("year unknown, until only") << QStringList{"--until", "2019.12.31"}
                                                  << "[Date \"????.06.01\"]" + moves << "until";
        QTest::newRow("no date") << year << moves << "since";
        QTest::newRow("UTCDate before Date") << year << "[Date \"2018.12.31\"][UTCDate \"2019.01.01\"]" + moves
                                             << "kept";
        QTest::newRow("UTCDate even when worse") << year << "[Date \"2019.06.01\"][UTCDate \"2020.01.01\"]" + moves
                                                 << "until";
        // Date is used only when UTCDate is absent, not when UTCDate can't be read.
        QTest::newRow("a bad UTCDate is not replaced by Date")
            << year << "[Date \"2019.06.01\"][UTCDate \"????.??.??\"]" + moves << "since";

        const QStringList bots{"--no-bots"};
        QTest::newRow("no titles") << bots << moves << "kept";
        QTest::newRow("a grandmaster") << bots << "[WhiteTitle \"GM\"][BlackTitle \"FM\"]" + moves << "kept";
        QTest::newRow("white a bot") << bots << "[WhiteTitle \"BOT\"]" + moves << "no-bots";
        QTest::newRow("black a bot, lower case") << bots << "[BlackTitle \"bot\"]" + moves << "no-bots";
        // The title must be BOT as a whole, in either case; a word that contains it doesn't count.
        QTest::newRow("a word holding bot") << bots << "[WhiteTitle \"BOTH\"][BlackTitle \"robot\"]" + moves
                                            << "kept";

        const QStringList finished{"--finished-only"};
        QTest::newRow("a marker") << finished << "\n1. e4 1/2-1/2\n" << "kept";
        // The marker in the moves outranks the Result tag, which is read only when the marker is
        // missing.
        QTest::newRow("a star") << finished << "[Result \"1-0\"]\n1. e4 *\n" << "finished-only";
        QTest::newRow("no marker, Result tag") << finished << "[Result \"0-1\"]\n1. e4\n" << "kept";
        QTest::newRow("no marker, unknown Result") << finished << "[Result \"*\"]\n1. e4\n" << "finished-only";
        // The tag must be exactly a result, with nothing after it.
        QTest::newRow("no marker, odd Result") << finished << "[Result \"1-0 (time)\"]\n1. e4\n" << "finished-only";
        QTest::newRow("no marker, no tag") << finished << "\n1. e4\n" << "finished-only";

        // A game fails the first filter in their order, whatever the order on the command line.
        const QStringList all{"--finished-only", "--no-bots", "--until", "2019.12.31", "--speed", "rapid",
                              "--min-elo", "2500"};
        // Passes each tag filter in the list above: the lower rating 2550 reaches 2500, and 600 s
        // is rapid.
        const QString lichess = "[UTCDate \"2019.05.01\"][WhiteElo \"2600\"][BlackElo \"2550\"][TimeControl "
                                "\"600+0\"][WhiteTitle \"GM\"][BlackTitle \"\"]";
        QTest::newRow("all pass") << all << lichess + moves << "kept";
        QTest::newRow("all fail") << all << "[BlackTitle \"BOT\"]\n1. e4 *\n" << "min-elo";
        QTest::newRow("all but the last") << all << lichess + "\n1. e4 *\n" << "finished-only";
        // The BOT title and the star would each fail a filter, but only --min-elo is in force. The
        // game also has no moves and still gets a verdict.
        QTest::newRow("filters not asked for look at nothing")
            << QStringList{"--min-elo", "1000"} << "[WhiteElo \"1000\"][BlackElo \"1000\"][WhiteTitle \"BOT\"]\n*\n"
            << "kept";
    }

    void games()
    {
        QFETCH(QStringList, filters);
        QFETCH(QString, pgn);
        QFETCH(QString, verdict);
        std::vector<QString> verdicts;
        const GameFilters in_force = filters_of(filters);
        PgnReader reader;
        // The fetched column hides the function of the same name, hence the leading colons.
        const PgnReader::GameSink sink = [&](const PgnGame &game) { verdicts.push_back(::verdict(in_force, game)); };
        const std::string text = pgn.toStdString();
        reader.feed(text.data(), text.size(), sink);
        // A game without a marker ends only with the text, so the reader must be told that no more
        // comes before the verdicts are counted.
        reader.finish(sink);
        // A failed QCOMPARE returns from the slot, so the index below is reached only with one
        // verdict there.
        QCOMPARE(verdicts.size(), std::size_t(1));
        QCOMPARE(verdicts[0], verdict);
    }

    // A build keeps only the tags the filters in force read.
    void tags_read()
    {
        QCOMPARE(filters_of({}).tag_names(), std::vector<std::string>());
        // The order is compared too. A date filter needs both date tags because of the fallback,
        // and the ratings and TimeControl stay out.
        QCOMPARE(filters_of({"--until", "2020.01.01", "--no-bots"}).tag_names(),
                 (std::vector<std::string>{"UTCDate", "Date", "WhiteTitle", "BlackTitle"}));
    }
};

// No application object or event loop is needed. The moc include below is, because the Q_OBJECT
// class is defined in this source file.
QTEST_APPLESS_MAIN(TestGameFilter)
#include "test_game_filter.moc"
