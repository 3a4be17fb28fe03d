// Command-line parsing: accepted forms with their values, and every case that ends in exit code 2.
#include "run/control_groups.h"
#include "run/options.h"

#include <QtTest>

#ifdef __linux__
#include <sched.h>
#endif

using namespace zbook;

namespace {

// toStdString gives UTF-8, so a non-ASCII argument reaches the parser as its UTF-8 bytes. An empty
// argument stays in the list as an empty string, which rows such as "normalize empty" count on.
std::vector<std::string> to_args(const QStringList &list)
{
    std::vector<std::string> args;
    for (const QString &arg : list)
        args.push_back(arg.toStdString());
    return args;
}

// Files beneath root, from a list of paths each followed by its content: a tree of control group files.
void write_tree(const QString &root, const QStringList &files)
{
    // Two entries a step: a path, then its content. An empty list writes nothing and so leaves a
    // bare root, the case of the "no control groups" rows.
    for (int i = 0; i + 1 < files.size(); i += 2) {
        // Opening a file does not create its folder, so the folder comes first. mkpath also
        // succeeds on a folder that exists, so a group and the one above it may be listed in
        // either order.
        QDir(root).mkpath(QFileInfo(files[i]).path());
        QFile file(QDir(root).filePath(files[i]));
        // A failure here returns from this helper alone: it is recorded, and the calling test
        // still goes on to its own comparison.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file closes at the end of each round, so its content is on disk before a test reads
        // the tree.
        file.write(files[i + 1].toUtf8());
    }
}

// The options in force as one line, so that a table row can state them all; min-score and weight, as the
// builder's first line, only when not the defaults.
QString describe(const Options &o)
{
    // Each piece added here starts with its own space, so that nothing, not even a double space,
    // shows in the line when both options have their defaults.
    QString weighing;
    // The score is held in hundredths of a percent. Both forms are shown, 62.5 as "62.5 (6250)",
    // so that a row checks the number parsed as well as its printing.
    if (o.min_score != 0)
        weighing += QStringLiteral(" min-score=%1 (%2)").arg(QString::fromStdString(percent_text(o.min_score))).arg(o.min_score);
    if (o.weight != Weight::Points)
        weighing += QStringLiteral(" weight=%1").arg(QString::fromLatin1(weight_name(o.weight)));
    // Each arg call fills the lowest-numbered marks still left, so the calls must keep the order
    // of the marks, and a path holding a mark such as %1 would be filled by a later call. The
    // filters and the memory budget are not in this line; filters() and memory_budget() check
    // them.
    return QStringLiteral("pgn=%1 output=%2 max-ply=%3 min-count=%4%5 normalize=%6 side=%7 threads=%8")
        .arg(QString::fromStdString(o.pgn), QString::fromStdString(o.output))
        .arg(o.max_ply)
        .arg(qulonglong(o.min_count))
        .arg(weighing)
        .arg(QString::fromLatin1(normalize_name(o.normalize)), QString::fromLatin1(side_name(o.side)))
        .arg(o.threads);
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once for each row. The class has no members, so the slots share no state and may run alone or in
// another order. The parsing tests pass the default thread count themselves, which keeps their
// expected text the same on every machine; the control group tests read a temporary folder instead
// of the system's own files.
class TestBuilderOptions : public QObject {
    Q_OBJECT

private slots:
    // The expected text is the whole line from describe(), so a row also checks that the options
    // it leaves out keep their defaults. In these rows threads=7 is the default that accepted()
    // hands to the parser.
    void accepted_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");

        QTest::newRow("defaults") << QStringList{"--pgn", "games.pgn", "--output", "book.bin"}
                                  << "pgn=games.pgn output=book.bin max-ply=16 min-count=2 normalize=cap side=both "
                                     "threads=7";
        // Leading zeros do not make a number octal: "016" is 16 here, not 14.
        QTest::newRow("any order, leading zeros")
            << QStringList{"--only-black", "--normalize", "linear65535", "--min-count", "007", "--output", "b",
                           "--threads", "3", "--max-ply", "016", "--pgn", "a"}
            << "pgn=a output=b max-ply=16 min-count=7 normalize=linear65535 side=black threads=3";
        // The limits themselves are allowed. rejected_data() holds the first values past them:
        // 1001, 1000000001 and 257, and 0 below the smallest ones of the next row.
        QTest::newRow("largest values")
            << QStringList{"--pgn", "a", "--output", "b", "--max-ply", "1000", "--min-count", "1000000000",
                           "--threads", "256", "--normalize", "none", "--only-white"}
            << "pgn=a output=b max-ply=1000 min-count=1000000000 normalize=none side=white threads=256";
        QTest::newRow("smallest values")
            << QStringList{"--pgn", "a", "--output", "b", "--max-ply", "1", "--min-count", "1", "--threads", "1"}
            << "pgn=a output=b max-ply=1 min-count=1 normalize=cap side=both threads=1";
        // --pgn takes the first "--output" as its path, the second one is then the option, and
        // "--help" is its value. The action therefore stays Build and does not become Help.
        QTest::newRow("a value is the next argument, whatever it looks like")
            << QStringList{"--pgn", "--output", "--output", "--help"}
            << "pgn=--output output=--help max-ply=16 min-count=2 normalize=cap side=both threads=7";
        // The two required options, to which the rows below add the one they are about.
        const QStringList base{"--pgn", "a", "--output", "b"};
        // Puts the weighing where describe() does, between min-count and normalize. The caller
        // gives it without a space around it, and with min-score before weight.
        const auto weighed = [](const QString &weighing) {
            return "pgn=a output=b max-ply=16 min-count=2 " + weighing + " normalize=cap side=both threads=7";
        };
        QTest::newRow("weight games") << base + QStringList{"--weight", "games"} << weighed("weight=games");
        QTest::newRow("weight uniform, min-score 60")
            << base + QStringList{"--min-score", "60", "--weight", "uniform"}
            << weighed("min-score=60 (6000) weight=uniform");
        // A default given outright leaves no trace in describe(), so the line is the same as
        // without the option.
        QTest::newRow("weight points is the default") << base + QStringList{"--weight", "points"}
                                                      << "pgn=a output=b max-ply=16 min-count=2 normalize=cap "
                                                         "side=both threads=7";
        // A single decimal counts tens of hundredths: 62.5 is 62 * 100 + 50 = 6250, while 0.05 is
        // 5 and not 50. Printing drops the zeros that add nothing, at the front and at the end, so
        // "060.50" comes back as 60.5 and "100.00" as 100.
        const struct {
            const char *given, *told;
        } scores[] = {{"62.5", "62.5 (6250)"}, {"33.33", "33.33 (3333)"}, {"0.05", "0.05 (5)"}, {"100", "100 (10000)"},
                      {"100.00", "100 (10000)"}, {"060.50", "60.5 (6050)"}, {"0.01", "0.01 (1)"}};
        // newRow copies the row's name, so the temporary string behind qPrintable need only last
        // for this statement.
        for (const auto &score : scores)
            QTest::newRow(qPrintable(QStringLiteral("min-score %1").arg(score.given)))
                << base + QStringList{"--min-score", score.given} << weighed(QStringLiteral("min-score=") + score.told);
        QTest::newRow("min-score 0 is the default") << base + QStringList{"--min-score", "0.0"}
                                                    << "pgn=a output=b max-ply=16 min-count=2 normalize=cap "
                                                       "side=both threads=7";
        // The two escaped bytes are one letter in UTF-8, and the dot after them ends the escape as
        // it is no hex digit. The spaces around b belong to the path and are kept, hence the two
        // spaces before max-ply.
        QTest::newRow("paths with spaces and non-ASCII")
            << QStringList{"--pgn", QString::fromUtf8("my games/Schach \xC3\xBC.pgn"), "--output", " b "}
            << QString::fromUtf8("pgn=my games/Schach \xC3\xBC.pgn output= b  max-ply=16 min-count=2 "
                                 "normalize=cap side=both threads=7");
    }

    void accepted()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        // No row gives 7 threads itself, so a 7 in the result can only be this default.
        const CommandLine command = parse_command_line(to_args(args), 7);
        // Compared as int, so that a mismatch prints both numbers. The action comes first, since
        // the options matter only when the line was accepted.
        QCOMPARE(int(command.action), int(CommandLine::Action::Build));
        QCOMPARE(describe(command.options), expected);
    }

    void help_and_version()
    {
        // Neither needs --pgn or --output: the checks for required options must not come before
        // these actions.
        QCOMPARE(int(parse_command_line({"--help"}, 1).action), int(CommandLine::Action::Help));
        QCOMPARE(int(parse_command_line({"--version"}, 1).action), int(CommandLine::Action::Version));
        // Read left to right: what comes first decides.
        QCOMPARE(int(parse_command_line({"--max-ply", "9", "--help", "--bogus"}, 1).action),
                 int(CommandLine::Action::Help));
        QCOMPARE(int(parse_command_line({"--bogus", "--help"}, 1).action), int(CommandLine::Action::Invalid));
        QVERIFY(usage_text("b").find("--only-black") != std::string::npos);
        // rfind from position 0 can match only at the very start, so this tests a prefix.
        QVERIFY(version_text().rfind("ZELKOR-Book-Builder ", 0) == 0);
    }

    // The usage is made from the options' table: each help starts in one column, and a long one goes on there.
    void usage_columns()
    {
        const QStringList lines =
            QString::fromStdString(usage_text("ZELKOR-Book-Builder.exe")).split(QLatin1Char('\n'));
        // Two spaces, the 11 characters of "--max-ply N" and 9 more spaces put the help at index
        // 22, the column that the checks below hold for the other options.
        QVERIFY(lines.contains(QStringLiteral("  --max-ply N         record moves up to this ply, 1..1000 (default 16)")));
        // This search matches a line as a whole, hence the .* at the end of the pattern. It gives
        // -1 when no line matches, which the next check stops before the value is used as an
        // index.
        const qsizetype memory = lines.indexOf(QRegularExpression(QStringLiteral("^  --memory MB +memory .*")));
        QVERIFY(memory > 0);
        QVERIFY(lines[memory + 1].startsWith(QString(22, QLatin1Char(' ')) + QStringLiteral("temporary folder")));
        for (const QString &line : lines) {
            QVERIFY2(line.size() <= 92, qPrintable(line));
            // Index 21 must be blank and 22 must not be, so an option too long for its column
            // fails as well as one whose help starts late. at() needs an index within the line, so
            // a line starting this way must have at least 23 characters.
            if (line.startsWith(QStringLiteral("  --")))
                QVERIFY2(line.at(21) == QLatin1Char(' ') && line.at(22) != QLatin1Char(' '), qPrintable(line));
        }
    }

    // The message is the beginning of the error only, as rejected() compares it with startsWith. A
    // row may leave out the rest, such as the quoted value.
    void rejected_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");

        // Accepted as it stands, so what a row adds to it is the one reason for the refusal.
        const QStringList base{"--pgn", "a", "--output", "b"};
        QTest::newRow("unknown option") << base + QStringList{"--depth", "3"} << "unknown option \"--depth\"";
        // An option and its value are two arguments: the text is not split at the equals sign, and
        // the message quotes it whole.
        QTest::newRow("option with equals") << QStringList{"--pgn=a", "--output", "b"} << "unknown option \"--pgn=a\"";
        QTest::newRow("short option") << base + QStringList{"-x"} << "unknown option \"-x\"";
        QTest::newRow("positional") << base + QStringList{"extra"} << "unexpected argument \"extra\"";
        QTest::newRow("missing value") << base + QStringList{"--max-ply"} << "option --max-ply needs a value";
        QTest::newRow("missing path value") << QStringList{"--output", "b", "--pgn"} << "option --pgn needs a value";
        // Plain ASCII digits alone make a number. Library calls such as strtol would take "+16"
        // and " 16", and a Unicode digit test would take the last entry, which is 16 in
        // Arabic-Indic digits.
        for (const char *bad : {"+16", "-1", "16.0", "0x10", "", " 16", "1e3", "١٦"})
            QTest::newRow(qPrintable(QStringLiteral("not a number: '%1'").arg(QString::fromUtf8(bad))))
                << base + QStringList{"--max-ply", QString::fromUtf8(bad)} << "--max-ply needs a whole number";
        QTest::newRow("max-ply 0") << base + QStringList{"--max-ply", "0"} << "--max-ply must be from 1 to 1000";
        QTest::newRow("max-ply 1001") << base + QStringList{"--max-ply", "1001"} << "--max-ply must be from 1 to 1000";
        // More than 64 bits can hold. It must be told as out of range, neither wrapped round into
        // the range nor called no number.
        QTest::newRow("max-ply huge") << base + QStringList{"--max-ply", "99999999999999999999999999"}
                                      << "--max-ply must be from 1 to 1000";
        QTest::newRow("min-count 0") << base + QStringList{"--min-count", "0"}
                                     << "--min-count must be from 1 to 1000000000";
        QTest::newRow("min-count too large") << base + QStringList{"--min-count", "1000000001"}
                                             << "--min-count must be from 1 to 1000000000";
        QTest::newRow("threads 0") << base + QStringList{"--threads", "0"} << "--threads must be from 1 to 256";
        QTest::newRow("threads 257") << base + QStringList{"--threads", "257"} << "--threads must be from 1 to 256";
        QTest::newRow("threads not a number") << base + QStringList{"--threads", "all"}
                                              << "--threads needs a whole number";
        QTest::newRow("memory 0") << base + QStringList{"--memory", "0"} << "--memory must be from 1 to 16777216";
        // One past the limit; memory_budget() checks that 16777216 itself is accepted.
        QTest::newRow("memory too large") << base + QStringList{"--memory", "16777217"}
                                          << "--memory must be from 1 to 16777216";
        QTest::newRow("memory with a unit") << base + QStringList{"--memory", "2G"} << "--memory needs a whole number";
        QTest::newRow("normalize case") << base + QStringList{"--normalize", "Cap"}
                                        << "--normalize must be cap, linear65535 or none";
        QTest::newRow("normalize empty") << base + QStringList{"--normalize", ""}
                                         << "--normalize must be cap, linear65535 or none";
        // Names match in full and by case, so neither "Games" nor "point" will do.
        for (const char *bad : {"Games", "point", "", "1"})
            QTest::newRow(qPrintable(QStringLiteral("weight '%1'").arg(bad)))
                << base + QStringList{"--weight", bad}
                << QStringLiteral("--weight must be points, games or uniform, not \"%1\"").arg(bad);
        // A dot needs digits on both sides, which rules out "62." and ".5", and a third decimal is
        // refused rather than rounded.
        for (const char *bad : {"", "60%", "62,5", "62.", ".5", "62.555", "-1", "+60", " 60", "6e1", "1.2.3", "0x10"})
            QTest::newRow(qPrintable(QStringLiteral("min-score '%1'").arg(bad)))
                << base + QStringList{"--min-score", bad}
                << QStringLiteral("--min-score needs a percentage of plain digits with at most two decimals after a "
                                  "dot (60 or 62.5), not \"%1\"").arg(bad);
        // 100.01 is 10001 hundredths, one step past the largest value. These are well-formed
        // numbers, so they get the message about the range and not the one about the form.
        for (const char *bad : {"100.01", "101", "99999999999999999999999"})
            QTest::newRow(qPrintable(QStringLiteral("min-score %1").arg(bad)))
                << base + QStringList{"--min-score", bad}
                << QStringLiteral("--min-score must be from 0 to 100, not %1").arg(bad);
        // The message names the two in a fixed order, here the reverse of the one they were given
        // in.
        QTest::newRow("both sides") << base + QStringList{"--only-black", "--only-white"}
                                    << "--only-white and --only-black cannot be used together";
        // Repeating an option is refused even when it changes nothing, for a flag as here and for
        // the same value twice in the next row.
        QTest::newRow("side twice") << base + QStringList{"--only-white", "--only-white"}
                                    << "option --only-white is given twice";
        QTest::newRow("value option twice") << base + QStringList{"--min-count", "3", "--min-count", "3"}
                                            << "option --min-count is given twice";
        QTest::newRow("path twice") << base + QStringList{"--pgn", "c"} << "option --pgn is given twice";
        QTest::newRow("no pgn") << QStringList{"--output", "b"} << "--pgn is required";
        // An empty value counts as given, so it gets a message of its own instead of "is
        // required".
        QTest::newRow("empty pgn") << QStringList{"--pgn", "", "--output", "b"} << "--pgn must not be empty";
        QTest::newRow("no output") << QStringList{"--pgn", "a"} << "--output is required";
        QTest::newRow("empty output") << QStringList{"--pgn", "a", "--output", ""} << "--output must not be empty";
        // With both paths missing, --pgn is the one named.
        QTest::newRow("nothing") << QStringList{} << "--pgn is required";
        QTest::newRow("min-elo not a number") << base + QStringList{"--min-elo", "2k"}
                                              << "--min-elo needs a whole number";
        // 9999 is the last rating accepted; filters_data() has a row for it.
        QTest::newRow("min-elo too large") << base + QStringList{"--min-elo", "10000"}
                                           << "--min-elo must be from 0 to 9999";
        // An empty item is an error wherever it stands: at the start, at the end or between two
        // commas. Spaces and semicolons do not separate items.
        for (const char *bad : {"", "Blitz", "blitz,", ",blitz", "blitz,,rapid", "blitz rapid", "fast", "blitz;rapid"})
            QTest::newRow(qPrintable(QStringLiteral("speed '%1'").arg(bad)))
                << base + QStringList{"--speed", bad}
                << QStringLiteral("--speed needs a comma list of ultrabullet, bullet, blitz, rapid, classical and "
                                  "correspondence, not \"%1\"").arg(bad);
        // 2019.02.29 has the right form but is no day of that year, while filters_data() has
        // 2024.02.29 accepted. Question marks, which PGN allows for the unknown parts of a date,
        // are refused here, as are parts without their leading zero.
        for (const char *bad : {"", "2019-01-01", "2019.1.1", "2019.02.29", "2019.??.??", "2019.01.01 ", "20190101"})
            QTest::newRow(qPrintable(QStringLiteral("since '%1'").arg(bad)))
                << base + QStringList{"--since", bad}
                << QStringLiteral("--since needs a date as YYYY.MM.DD, not \"%1\"").arg(bad);
        QTest::newRow("until month 13") << base + QStringList{"--until", "2019.13.01"}
                                        << "--until needs a date as YYYY.MM.DD";
        // --until comes first here, so the two can be compared only once both are read. The same
        // day for both is allowed, as a row of filters_data() shows.
        QTest::newRow("since after until") << base + QStringList{"--until", "2020.01.01", "--since", "2020.01.02"}
                                           << "--since 2020.01.02 is after --until 2020.01.01";
        QTest::newRow("filter twice") << base + QStringList{"--no-bots", "--no-bots"}
                                      << "option --no-bots is given twice";
    }

    void rejected()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const CommandLine command = parse_command_line(to_args(args), 1);
        QCOMPARE(int(command.action), int(CommandLine::Action::Invalid));
        // The whole error is printed on a mismatch, as the row's message is only its beginning.
        QVERIFY2(QString::fromStdString(command.error).startsWith(message), command.error.c_str());
        // An error is a single line; its caller can count on that.
        QVERIFY(command.error.find('\n') == std::string::npos);
    }

    // An argument that is no option is named, and with it the options it may have meant, if any.
    void did_you_mean_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("message");

        // Builds the whole message, as did_you_mean() compares it in full. An empty meant stands
        // for no suggestion, and the sentence then ends after the quoted argument.
        const auto unknown = [](const QString &arg, const QString &meant) {
            return "unknown option \"" + arg + "\"" + (meant.isEmpty() ? "" : "; did you mean " + meant + "?");
        };
        // In each pair the second text is what the message offers, with the value where one
        // followed the equals sign. A beginning is completed while few options share it: "--min"
        // and "--o" fit three each and list them, "--m" fits at least five and lists none. It
        // works one way only: "--out" leads to --output, but "--output-file", which goes on past
        // that name, leads to nothing.
        const struct {
            const char *arg;
            const char *meant;
        } slips[] = {
            {"--maxply", "--max-ply"},         // a letter missing
            {"--max_ply", "--max-ply"},        // _ for -
            {"--minelo", "--min-elo"},
            {"-max-ply", "--max-ply"},         // a dash missing
            {"---output", "--output"},         // one too many
            {"\u2014pgn", "--pgn"},            // a word processor's dash
            {"--Max-Ply", "--max-ply"},        // letter case
            {"--png", "--pgn"},                // swapped letters
            {"--thread", "--threads"},
            {"--normalise", "--normalize"},
            {"--finishedonly", "--finished-only"},
            {"--max-ply=20", "--max-ply 20"},  // the value after =
            {"--pgn=my games.pgn", "--pgn my games.pgn"},
            {"--nobots=1", "--no-bots"},       // which takes no value
            {"--output=", "--output"},
            {"--out", "--output"},             // the beginning of one
            {"-h", "--help"},
            {"--min", "--min-count, --min-score or --min-elo"},
            {"--minscore", "--min-score"},
            {"--weight=games", "--weight games"},
            {"--o", "--output, --only-white or --only-black"},
            {"--m", ""},                       // the beginning of too many
            {"--depth", ""},                   // too far from any
            {"--output-file", ""},
            {"--", ""},
            {"-5", ""},
        };
        // fromUtf8 keeps the long dash of one of the rows as one character; read as Latin-1 it
        // would become three.
        for (const auto &slip : slips)
            QTest::newRow(slip.arg) << QString::fromUtf8(slip.arg)
                                    << unknown(QString::fromUtf8(slip.arg), QString::fromUtf8(slip.meant));
        // Without a dash only a near match counts: a value out of place may begin like an option.
        QTest::newRow("no dash") << "max-ply"
                                 << "unexpected argument \"max-ply\" (every value follows its option); did you mean "
                                    "--max-ply?";
        QTest::newRow("no dash, a beginning") << "out"
                                              << "unexpected argument \"out\" (every value follows its option)";
        QTest::newRow("no dash, a path") << "games.pgn"
                                         << "unexpected argument \"games.pgn\" (every value follows its option)";
        // 8 << 20 is 8388608 letters. The expected message quotes them all, so the argument must
        // come back uncut.
        const QString huge = "--max-ply" + QString(8 << 20, QLatin1Char('y'));  // weighed in a blink, not in gigabytes
        QTest::newRow("eight megabytes") << huge << unknown(huge, "");
    }

    void did_you_mean()
    {
        QFETCH(QString, arg);
        QFETCH(QString, message);
        // The argument comes after a complete and valid line, so it alone causes the error.
        const CommandLine command = parse_command_line(to_args({"--pgn", "a", "--output", "b", arg}), 1);
        QCOMPARE(int(command.action), int(CommandLine::Action::Invalid));
        // Equal in full, unlike the check in rejected(), so that a suggestion where none is
        // expected fails too.
        QCOMPARE(QString::fromStdString(command.error), message);
    }

    // Messages name the program by the file it was started as, the installed link or the executable.
    void program_name_and_short_usage()
    {
        const struct {
            const char *started_as;
            const char *name;
        } cases[] = {
            {"/usr/bin/zelkor-book-builder", "zelkor-book-builder"},
            {"zelkor-book-builder", "zelkor-book-builder"},
            {"./build/bin/ZELKOR-Book-Builder.exe", "ZELKOR-Book-Builder.exe"},
            {"C:\\Program Files\\ZELKOR\\ZELKOR-Book-Builder.exe", "ZELKOR-Book-Builder.exe"},
            {"", "ZELKOR-Book-Builder.exe"},
            {"folder/", "ZELKOR-Book-Builder.exe"},
        };
        for (const auto &c : cases)
            QCOMPARE(program_name(c.started_as), std::string(c.name));
        QCOMPARE(short_usage("zelkor-book-builder"),
                 std::string("Usage: zelkor-book-builder --pgn PATH --output PATH [options] "
                             "(see zelkor-book-builder --help)\n"));
        // The prefix runs on into the second line, so it also fixes that the description follows
        // the usage line directly.
        QVERIFY(usage_text("zelkor-book-builder").rfind("Usage: zelkor-book-builder --pgn PATH --output PATH "
                                                        "[options]\nBuilds ", 0) == 0);
    }

    // The filters in force, as the first output line names them.
    void filters_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");

        QTest::newRow("none") << QStringList{} << "";
        // The arguments come in nearly the reverse of the order expected, which is that of the
        // Filter values. The speeds are put in their own order and a repeated one is named once. A
        // min-elo of 0 is still in force because it was given, so being in force cannot be told
        // from a value other than 0.
        QTest::newRow("all, in their order")
            << QStringList{"--finished-only", "--no-bots", "--until", "2024.02.29", "--since", "2024.02.29",
                           "--speed", "correspondence,bullet,bullet", "--min-elo", "0"}
            << "min-elo 0, speed bullet,correspondence, since 2024.02.29, until 2024.02.29, no-bots, finished-only";
        // Naming all six speeds is still a filter in force and is not folded into having none.
        QTest::newRow("every speed")
            << QStringList{"--speed", "classical,rapid,blitz,bullet,ultrabullet,correspondence"}
            << "speed ultrabullet,bullet,blitz,rapid,classical,correspondence";
        // The range is checked on the number, not on the count of digits: five characters, but
        // 9999.
        QTest::newRow("largest rating") << QStringList{"--min-elo", "09999"} << "min-elo 9999";
    }

    void filters()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        const CommandLine command = parse_command_line(to_args(QStringList{"--pgn", "a", "--output", "b"} + args), 1);
        QCOMPARE(int(command.action), int(CommandLine::Action::Build));
        QStringList in_force;
        // The filters are numbered from 0 to kFilterCount - 1, and this walk gives the order of
        // the expected text. With none in force the joined text is empty, as the first row
        // expects.
        for (std::size_t filter = 0; filter < kFilterCount; ++filter)
            if (command.options.filters.in_force(Filter(filter)))
                in_force << QString::fromStdString(command.options.filters.describe(Filter(filter)));
        QCOMPARE(in_force.join(", "), expected);
    }

    void memory_budget()
    {
        const std::vector<std::string> base{"--pgn", "a", "--output", "b"};
        // The third argument is the default budget, used when --memory is absent; the checks after
        // it show that a given value replaces it, whether smaller or larger.
        QCOMPARE(parse_command_line(base, 1, 4096).options.memory_mb, std::uint64_t(4096));
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--memory", "1"});
        QCOMPARE(parse_command_line(args, 1, 4096).options.memory_mb, std::uint64_t(1));
        // The last element is still the value of --memory, so this changes the number without
        // adding the option again.
        args.back() = "16777216";
        QCOMPARE(parse_command_line(args, 1, 4096).options.memory_mb, std::uint64_t(16777216));
        // 5 is within the range, so the refusal below comes from giving the option twice.
        args.insert(args.end(), {"--memory", "5"});
        QCOMPARE(int(parse_command_line(args, 1).action), int(CommandLine::Action::Invalid));
        // The real default depends on the machine, so only its lower bound is checked, the least
        // that --memory itself accepts.
        QVERIFY(default_memory_mb() >= 1);
        QVERIFY(usage_text("b").find("--memory MB") != std::string::npos);
    }

    // The default budget's ceiling in a container: the least memory limit of the process's control groups, read
    // from a tree of their files as Linux lays them out (v2, v1, or both side by side).
    void cgroup_memory_limits_data()
    {
        QTest::addColumn<QStringList>("files");  // path, then content
        QTest::addColumn<qulonglong>("limit");
        // Relative to the root handed to cgroup_memory_limit(), as are the paths under proc.
        const QString v1 = "sys/fs/cgroup/memory/", v2 = "sys/fs/cgroup/";
        // The line starting with "0::" names the v2 group. Its own 536870912 bytes, 512 MiB, hold,
        // since "max" in the group above sets no limit.
        QTest::newRow("v2, the group's own") << QStringList{"proc/self/cgroup", "0::/a/b\n", v2 + "a/b/memory.max",
                                                            "536870912\n", v2 + "a/memory.max", "max\n"}
                                             << qulonglong(536870912);
        QTest::newRow("v2, a group above is less")
            << QStringList{"proc/self/cgroup", "0::/a/b\n", v2 + "a/b/memory.max", "max\n", v2 + "a/memory.max",
                           "1073741824\n"}
            << qulonglong(1073741824);
        // 0 is the answer for no limit at all, not a limit of nothing.
        QTest::newRow("v2, none set") << QStringList{"proc/self/cgroup", "0::/a\n", v2 + "a/memory.max", "max\n"}
                                      << qulonglong(0);
        // memory is the second name in its line's controller list, so the list has to be taken
        // apart at the commas. The group's own value, 2^63 - 4096, is far above the 2147483648 of
        // the root group, and the less of the two counts. The file beneath cpuset is a decoy:
        // reading it would give 1.
        QTest::newRow("v1 among other controllers")
            << QStringList{"proc/self/cgroup", "5:cpuset:/\n4:cpu,memory:/x\n1:name=systemd:/\n",
                           v1 + "x/memory.limit_in_bytes", "9223372036854771712\n", v1 + "memory.limit_in_bytes",
                           "2147483648\n", v2 + "cpuset/memory.limit_in_bytes", "1\n"}
            << qulonglong(2147483648);
        // The v2 group is the root and has no memory.max file here. A missing file sets no limit,
        // so the v1 value stands.
        QTest::newRow("v1 beside an empty v2") << QStringList{"proc/self/cgroup", "4:memory:/y\n0::/\n",
                                                              v1 + "y/memory.limit_in_bytes", "268435456\n"}
                                               << qulonglong(268435456);
        QTest::newRow("no control groups") << QStringList{} << qulonglong(0);
    }
    void cgroup_memory_limits()
    {
        QFETCH(QStringList, files);
        QFETCH(qulonglong, limit);
        QTemporaryDir root;
        write_tree(root.path(), files);
        // The folder's name is UTF-8 after toStdString, and u8path reads it as that on every
        // platform; a plain path would take it in the system's code page on Windows. The folder
        // goes away with root, so no row sees another's files.
        QCOMPARE(qulonglong(cgroup_memory_limit(std::filesystem::u8path(root.path().toStdString()))), limit);
    }

    // The default threads' ceiling under a CPU quota: the least of the process's control groups, in CPUs rounded
    // up, read from a tree of their files as Linux lays them out (v2, v1, or both side by side).
    void cgroup_cpu_limits_data()
    {
        QTest::addColumn<QStringList>("files");  // path, then content
        QTest::addColumn<qulonglong>("cpus");
        const QString v1 = "sys/fs/cgroup/cpu/", v2 = "sys/fs/cgroup/";
        QTest::newRow("v2, no quota") << QStringList{"proc/self/cgroup", "0::/a\n", v2 + "a/cpu.max", "max 100000\n"}
                                      << qulonglong(0);
        // cpu.max holds the quota and then its period: 150000 / 100000 is 1.5, rounded up to 2.
        QTest::newRow("v2, a quota of 1.5 CPUs")
            << QStringList{"proc/self/cgroup", "0::/a\n", v2 + "a/cpu.max", "150000 100000\n"} << qulonglong(2);
        // 5000 / 50000 is 0.1. Rounded down it would be 0, which means no quota, so rounding up
        // matters most here. The period differs from the other rows, so it cannot be taken as
        // fixed.
        QTest::newRow("v2, a tenth of a CPU") << QStringList{"proc/self/cgroup", "0::/a\n", v2 + "a/cpu.max",
                                                             "5000 50000\n"}
                                              << qulonglong(1);
        // 8 CPUs for the group itself, 3 for the one above and no quota at the root: the least is
        // 3.
        QTest::newRow("v2, a group above is less")
            << QStringList{"proc/self/cgroup", "0::/a/b\n", v2 + "a/b/cpu.max", "800000 100000\n", v2 + "a/cpu.max",
                           "300000 100000\n", v2 + "cpu.max", "max 100000\n"}
            << qulonglong(3);
        // v1 keeps quota and period in two files, and a quota of -1 means none; it must not be
        // divided as a number.
        QTest::newRow("v1, no quota") << QStringList{"proc/self/cgroup", "4:cpu,cpuacct:/c\n", v1 + "c/cpu.cfs_quota_us",
                                                     "-1\n", v1 + "c/cpu.cfs_period_us", "100000\n"}
                                      << qulonglong(0);
        // Controller names have to match whole: taking "cpuset" for "cpu" would lead to the group
        // /s and its 1 CPU. The right group gives 400000 / 100000 = 4.
        QTest::newRow("v1, not the cpuset's group")
            << QStringList{"proc/self/cgroup", "5:cpuset:/s\n4:cpu,cpuacct:/c\n1:name=systemd:/\n",
                           v1 + "c/cpu.cfs_quota_us", "400000\n", v1 + "c/cpu.cfs_period_us", "100000\n",
                           v1 + "s/cpu.cfs_quota_us", "100000\n", v1 + "s/cpu.cfs_period_us", "100000\n"}
            << qulonglong(4);
        // A quota means nothing without its period, so it counts as no quota; no period is
        // assumed.
        QTest::newRow("v1, a quota without its period")
            << QStringList{"proc/self/cgroup", "4:cpu:/c\n", v1 + "c/cpu.cfs_quota_us", "200000\n"} << qulonglong(0);
        // v1 gives 2.5, rounded up to 3, and v2 gives 6, so 3 is the answer from both together.
        QTest::newRow("v1 beside v2, the less") << QStringList{"proc/self/cgroup", "4:cpu:/c\n0::/d\n",
                                                               v1 + "c/cpu.cfs_quota_us", "250000\n",
                                                               v1 + "c/cpu.cfs_period_us", "100000\n",
                                                               v2 + "d/cpu.max", "600000 100000\n"}
                                                << qulonglong(3);
        QTest::newRow("no control groups") << QStringList{} << qulonglong(0);
    }
    void cgroup_cpu_limits()
    {
        QFETCH(QStringList, files);
        QFETCH(qulonglong, cpus);
        QTemporaryDir root;
        write_tree(root.path(), files);
        QCOMPARE(qulonglong(cgroup_cpu_limit(std::filesystem::u8path(root.path().toStdString()))), cpus);
    }

    // The default is the CPUs the process may run on (taskset, a container's cpuset), not the machine's cores:
    // this thread's mask narrowed to one CPU and to two, as the builder's main thread inherits it.
    void default_threads_are_the_cpus_of_the_affinity_mask()
    {
#ifdef __linux__
        cpu_set_t allowed;
        // Process 0 stands for the calling thread, here and in the calls that set the mask.
        QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        // The default stops at 256, the most that --threads accepts, however many CPUs the mask
        // holds.
        QCOMPARE(default_thread_count(), unsigned(std::min(256, CPU_COUNT(&allowed))));
        // Holds a copy of the first mask and puts it back on every way out of the slot. A failing
        // QCOMPARE returns at once, and without this the thread would keep the narrowed mask for
        // whatever runs after. It must therefore be set up before the first narrowing.
        struct Restore {
            cpu_set_t mask;
            ~Restore() { sched_setaffinity(0, sizeof mask, &mask); }
        } restore{allowed};
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        // The mask grows by one CPU a round and is checked each time. With CPUs 2, 3 and 5
        // allowed, the rounds that count set {2} and then {2, 3}, expecting 1 and 2. Where one CPU
        // is allowed, only the first step happens.
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&narrowed) < 2; ++cpu) {
            // Only CPUs of the first mask are used, since the system may refuse or cut down a mask
            // with others in it, and the expected count would then be wrong.
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            CPU_SET(cpu, &narrowed);
            QCOMPARE(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
            QCOMPARE(default_thread_count(), unsigned(CPU_COUNT(&narrowed)));
        }
#else
        // Reported as skipped, so that it does not pass for a check that was made.
        QSKIP("the affinity mask is set here through Linux's sched_setaffinity");
#endif
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestBuilderOptions)
#include "test_builder_options.moc"
