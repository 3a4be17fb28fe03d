/*
 * Checks which folder contents make folder_holds_pgn answer true. Each test builds a small tree in
 * a temporary folder of its own, mostly from short text entries that make_entries turns into
 * files, folders, links and pipes. Link targets are kept in a sibling folder outside the searched
 * one, so a PGN file there can count only if the search goes through a link. Tests that need
 * symbolic links or enforced access rights skip themselves where the system has none.
 */
#include "pgn_search.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Makes the entries of a fixture beneath `root`: "a/b.pgn" is a file, "a/" a folder,
// "name -> target" a link to `target` inside `outside`, "name|" a named pipe.
void make_entries(const QString &root, const QString &outside, const QStringList &entries)
{
    for (const QString &entry : entries) {
        // For "mine.pgn -> game.pgn" this makes root/mine.pgn point to outside/game.pgn. The
        // folder that is to hold the link must exist already.
        if (entry.contains(QLatin1String(" -> "))) {
            const QStringList link = entry.split(QStringLiteral(" -> "));
            QVERIFY(make_symbolic_link(outside + u'/' + link[1], root + u'/' + link[0]));
        } else if (entry.endsWith(u'/')) {
            QVERIFY(QDir(root).mkpath(entry));
#ifndef _WIN32
        } else if (entry.endsWith(u'|')) {
            // The closing "|" is only a mark: "feed.pgn|" makes a pipe named "feed.pgn".
            QVERIFY(::mkfifo(QFile::encodeName(root + u'/' + entry.chopped(1)).constData(), 0600) == 0);
#endif
        } else {
            QVERIFY(QDir(root).mkpath(QFileInfo(entry).path()));
            QFile file(root + u'/' + entry);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
}

// Files that links may point at, outside the searched folder.
void make_outside(const QString &outside)
{
    // No entry here is a link, so the second argument is not used and may be empty.
    make_entries(outside, QString(), {"games/deep/game.pgn", "game.pgn"});
}

#ifndef _WIN32
bool running_as_root()
{
    return ::geteuid() == 0;
}
#endif

} // namespace

class TestPgnSearch : public QObject {
    Q_OBJECT

private slots:
    void folder_search_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("found");
        QTest::newRow("several levels down") << QStringList{"a/notes.txt", "a/b/c/d/games.pgn"} << true;
        QTest::newRow("hidden file") << QStringList{".hidden.pgn"} << true;
        QTest::newRow("inside a hidden folder") << QStringList{".cache/x/game.pgn"} << true;
        QTest::newRow("upper-case extension") << QStringList{"GAME.PGN"} << true;
        QTest::newRow("mixed-case last extension") << QStringList{"old.game.Pgn"} << true;
        QTest::newRow("link to a pgn file") << QStringList{"mine.pgn -> game.pgn"} << true;
        QTest::newRow("empty folder") << QStringList{} << false;
        // Nothing but dots stands before "pgn", so these do not count, unlike ".hidden.pgn" above.
        QTest::newRow("names of leading dots") << QStringList{".pgn", "..pgn", "sub/.pgn"} << false;
        QTest::newRow("pgn not last") << QStringList{"game.pgn.txt"} << false;
        // The name of a folder does not count; only a file inside it could.
        QTest::newRow("folder named like a pgn file") << QStringList{"x.pgn/", "x.pgn/readme.txt"} << false;
        // The target holds deep/game.pgn, so the answer would be true if the search entered linked
        // folders.
        QTest::newRow("pgn only behind a folder link") << QStringList{"linked -> games", "a/"} << false;
        QTest::newRow("dangling link") << QStringList{"lost.pgn -> missing.pgn"} << false;
#ifndef _WIN32
        QTest::newRow("pipe with a pgn name") << QStringList{"feed.pgn|"} << false;
#endif
    }

    void folder_search()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, found);
        if (!entries.filter(QStringLiteral(" -> ")).isEmpty() && !system_makes_symbolic_links())
            QSKIP(NO_SYMBOLIC_LINKS);
        QTemporaryDir dir;
        const QString root = dir.filePath("root");
        const QString outside = dir.filePath("outside");
        make_outside(outside);
        // The row for the empty folder has no entries, so make_entries alone would not create the
        // root.
        QVERIFY(QDir().mkpath(root));
        make_entries(root, outside, entries);
        QCOMPARE(folder_holds_pgn(root), found);
    }

    void searched_folder_may_be_a_link()
    {
        if (!system_makes_symbolic_links())
            QSKIP(NO_SYMBOLIC_LINKS);
        QTemporaryDir dir;
        const QString outside = dir.filePath("outside");
        make_outside(outside);
        QVERIFY(make_symbolic_link(outside + "/games", dir.filePath("linked")));
        // The starting folder is followed through a link, unlike a linked folder met during the
        // search. The file lies one level down, in "deep".
        QVERIFY(folder_holds_pgn(dir.filePath("linked")));
        // A slash after the link's name must not change the answer.
        QVERIFY(folder_holds_pgn(dir.filePath("linked/")));
    }

    void unreadable_folders_are_skipped()
    {
#ifdef _WIN32
        QSKIP("Qt sets only the read-only flag on Windows, so no folder is unreadable here.");
#else
        if (running_as_root())
            QSKIP("Access rights do not bind root, so no folder is unreadable here.");
#endif
        QTemporaryDir dir;
        const QString root = dir.filePath("root");
        make_entries(root, QString(), {"locked/game.pgn", "open/notes.txt"});
        const QString locked = root + "/locked";
        // Done after the files are made, since nothing can be created in the folder once its
        // rights are gone.
        QVERIFY(QFile::setPermissions(locked, {}));
        // Give the rights back even when a check fails, so the folder can be removed.
        const auto unlock = qScopeGuard([&] {
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });

        // The only PGN file lies in the locked folder, so none is found. Once "open" holds one
        // too, the answer turns true, which shows that a locked folder does not end the search.
        QVERIFY(!folder_holds_pgn(root));
        make_entries(root, QString(), {"open/game.pgn"});
        QVERIFY(folder_holds_pgn(root));
        // Starting at the unreadable folder itself also gives false, though a PGN file lies in it.
        QVERIFY(!folder_holds_pgn(locked));
    }
};

// The search uses no widgets, so a main function without a GUI application is enough.
QTEST_GUILESS_MAIN(TestPgnSearch)
#include "test_pgn_search.moc"
