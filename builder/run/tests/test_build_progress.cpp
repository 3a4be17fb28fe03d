// Progress lines of a whole build, run here with a line at every chance rather than once a second: they go on
// past the reading, through the merge of sorted runs and the writing of the book, each phase's share growing.
#include "run/build.h"

#include "game_generator.h"

#include <QtTest>

#include <fstream>
#include <sstream>

using namespace zbook;

namespace {

struct Phase {
    QString name;  // "reading" for the reading's lines, which tell games and bytes
    QList<int> percents;
};

// The progress lines, their phases in the order they came.
QList<Phase> progress_phases(const QString &out)
{
    static const QRegularExpression reading(QStringLiteral("^Progress: \\d+ games, .* \\((\\d+)%\\)"));
    static const QRegularExpression phase(QStringLiteral("^Progress: ([a-z].*) \\((\\d+)%\\)$"));
    QList<Phase> phases;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        QString name;
        int percent = 0;
        if (const QRegularExpressionMatch read = reading.match(line); read.hasMatch()) {
            name = QStringLiteral("reading");
            percent = read.captured(1).toInt();
        } else if (const QRegularExpressionMatch later = phase.match(line); later.hasMatch()) {
            name = later.captured(1);
            percent = later.captured(2).toInt();
        } else {
            continue;
        }
        if (phases.isEmpty() || phases.last().name != name)
            phases.append({name, {}});
        phases.last().percents.append(percent);
    }
    return phases;
}

} // namespace

class TestBuildProgress : public QObject {
    Q_OBJECT

private:
    QTemporaryDir temp;

private slots:
    void progress_goes_on_to_the_end_data()
    {
        QTest::addColumn<unsigned>("threads");
        QTest::addColumn<quint64>("memory_mb");
        QTest::addColumn<QRegularExpression>("phases");  // the names after the reading, one a line

        // In memory, the book is written shard by shard; past the budget, the runs and the tables are merged
        // into it, after dozens of runs are merged down to a number that can be read at once.
        const QRegularExpression writing(QStringLiteral("^writing the book$"));
        const QRegularExpression merging(QStringLiteral("^merging \\d+ sorted runs into the book$"));
        const QRegularExpression merging_down(QStringLiteral(
            "^merging (\\d\\d\\d+|[7-9]\\d) sorted runs on disk into \\d+\\nmerging \\d+ sorted runs into the book$"));
        QTest::newRow("in memory") << 1u << quint64(1024) << writing;
        QTest::newRow("in memory, three threads") << 3u << quint64(1024) << writing;
        QTest::newRow("runs on disk") << 1u << quint64(4) << merging;
        QTest::newRow("runs on disk, merged down") << 1u << quint64(1) << merging_down;
    }

    void progress_goes_on_to_the_end()
    {
        QFETCH(unsigned, threads);
        QFETCH(quint64, memory_mb);
        QFETCH(QRegularExpression, phases);
        const std::string games = temp.filePath(QStringLiteral("games.pgn")).toStdString();
        if (!QFile::exists(QString::fromStdString(games))) {
            std::ofstream out(games, std::ios::binary);
            QVERIFY(gamegen::write_games(out, 3, 20000));
        }
        Options options;
        options.pgn = games;
        options.output = temp.filePath(QStringLiteral("book.bin")).toStdString();
        options.max_ply = 1000;
        options.min_count = 1;
        options.threads = threads;
        options.memory_mb = memory_mb;
        std::ostringstream out, err;
        QCOMPARE(run_build(options, out, err, std::chrono::milliseconds(0)), int(kExitOk));
        const QString printed = QString::fromStdString(out.str());

        const QList<Phase> told = progress_phases(printed);
        QVERIFY2(told.size() >= 2 && told.first().name == QLatin1String("reading"), qPrintable(printed));
        QStringList after_reading;
        for (const Phase &phase : told.mid(1))
            after_reading << phase.name;
        QVERIFY2(phases.match(after_reading.join(QLatin1Char('\n'))).hasMatch(), qPrintable(after_reading.join("; ")));
        for (const Phase &phase : told) {
            QVERIFY2(phase.percents.size() >= 2, qPrintable(phase.name));
            QVERIFY2(std::is_sorted(phase.percents.begin(), phase.percents.end()), qPrintable(phase.name));
            QVERIFY2(phase.percents.first() >= 0 && phase.percents.last() <= 100, qPrintable(phase.name));
        }
        // The last phase's lines run to about its end, not to a standstill early in it.
        QVERIFY2(told.last().percents.last() >= 90, qPrintable(printed.right(400)));
        // Past the progress lines, the summary.
        QVERIFY(printed.contains(QStringLiteral("\nBook: ")));
    }
};

QTEST_GUILESS_MAIN(TestBuildProgress)
#include "test_build_progress.moc"
