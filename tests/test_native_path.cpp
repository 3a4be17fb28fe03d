/*
 * Checks three functions that treat paths purely as text: one tidies a path, one gives its parent,
 * and one lists every level from the first component down to the full path. Rows name the Windows
 * or Posix flavour explicitly, so both sets of rules are tested on whichever platform runs the
 * tests. Parents and levels come out in the same tidied form as the path text. Two data tables
 * feed two test functions, and no row needs a file on disk.
 */
#include "native_path.h"

#include <QtTest>

// Lets the enum travel through QVariant, which the data table uses to store its columns. It must
// stand at global scope, before the first use as a column.
Q_DECLARE_METATYPE(PathFlavour)

class TestNativePath : public QObject {
    Q_OBJECT

private slots:
    void path_text_data()
    {
        QTest::addColumn<PathFlavour>("flavour");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const auto win = PathFlavour::Windows;
        const auto posix = PathFlavour::Posix;

        QTest::newRow("win: folder typed with slashes") << win << "C:/games/" << "C:\\games";
        QTest::newRow("win: mixed separators") << win << "games\\2024/june" << "games\\2024\\june";
        QTest::newRow("win: empty and dot components") << win << "a//.\\b/./c" << "a\\b\\c";
        // Dot-dot is never folded away: if a is a link, a/.. need not be the folder that holds a.
        QTest::newRow("win: dot-dot kept in place") << win << "a/../b/.." << "a\\..\\b\\..";
        QTest::newRow("win: leading dot-dots") << win << "./../../x" << "..\\..\\x";
        // Nothing left after tidying gives a dot, the current folder, and not an empty text.
        QTest::newRow("win: empty text") << win << "" << ".";
        QTest::newRow("win: dot alone") << win << "." << ".";
        QTest::newRow("win: dots and separators only") << win << "././/" << ".";
        // A root keeps its separator, because on Windows C: alone means the current folder of that
        // drive.
        QTest::newRow("win: drive root") << win << "C:/" << "C:\\";
        QTest::newRow("win: drive root with dot") << win << "C:\\.\\" << "C:\\";
        QTest::newRow("win: dot-dot above drive root") << win << "C:/.." << "C:\\..";
        QTest::newRow("win: drive alone") << win << "C:" << "C:";
        // Without a separator after the colon the path is relative to the drive's current folder,
        // so none may be added: d:games/./x/ becomes d:games\x.
        QTest::newRow("win: drive-relative") << win << "d:games/./x/" << "d:games\\x";
        // Server and share together form the root, which ends in a separator whether or not one
        // was typed.
        QTest::newRow("win: share root") << win << "//server/share" << "\\\\server\\share\\";
        QTest::newRow("win: share root with slash") << win << "\\\\server\\share\\" << "\\\\server\\share\\";
        QTest::newRow("win: share folder") << win << "//server/share//books/" << "\\\\server\\share\\books";
        QTest::newRow("win: server alone") << win << "\\\\server\\" << "\\\\server";
        // After the UNC prefix, server and share are again the root and gain the closing
        // separator.
        QTest::newRow("win: device path to a share") << win << "\\\\?\\UNC\\server\\share"
                                                     << "\\\\?\\UNC\\server\\share\\";
        QTest::newRow("win: device path to a drive") << win << "//?/C:/games/" << "\\\\?\\C:\\games";
        QTest::newRow("win: root without drive") << win << "/games/" << "\\games";
        // Exactly two leading separators introduce a server; three collapse into one plain root.
        QTest::newRow("win: many leading separators") << win << "///games" << "\\games";
        // Blanks can belong to a name, so trimming is not done here.
        QTest::newRow("win: blanks are not trimmed") << win << " my games / a " << " my games \\ a ";
        QTest::newRow("win: digit and colon is no drive") << win << "1:/x" << "1:\\x";

        QTest::newRow("posix: trailing slash") << posix << "/home/me/games/" << "/home/me/games";
        QTest::newRow("posix: empty and dot components") << posix << "a//./b/." << "a/b";
        QTest::newRow("posix: dot-dot kept in place") << posix << "/a/../b" << "/a/../b";
        QTest::newRow("posix: leading dot") << posix << "./games" << "games";
        QTest::newRow("posix: empty text") << posix << "" << ".";
        QTest::newRow("posix: dot alone") << posix << "./" << ".";
        QTest::newRow("posix: root") << posix << "/" << "/";
        QTest::newRow("posix: root with dots") << posix << "/./." << "/";
        // Posix lets exactly two leading slashes have a meaning of their own, so they are kept,
        // while three or more count as one.
        QTest::newRow("posix: two leading slashes stay") << posix << "//net/x/" << "//net/x";
        QTest::newRow("posix: three leading slashes") << posix << "///x//y" << "/x/y";
        // Only the slash separates in this flavour, so even the backslash at the end stays.
        QTest::newRow("posix: backslash is a name character") << posix << "a\\b/c\\" << "a\\b/c\\";
        QTest::newRow("posix: a drive means nothing") << posix << "C:/games/" << "C:/games";
    }

    void path_text()
    {
        QFETCH(PathFlavour, flavour);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(native_path_text(path, flavour), expected);
        // The text the user sees must come out the same when it is read back.
        QCOMPARE(native_path_text(expected, flavour), expected);
    }

    // The levels run from the outermost folder to the path itself, in the order in which they
    // would have to be created. The root is never a level.
    void parent_and_levels_data()
    {
        QTest::addColumn<PathFlavour>("flavour");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QStringList>("levels");
        const auto win = PathFlavour::Windows;
        const auto posix = PathFlavour::Posix;

        // The parent of a bare name is the dot, but the dot is not listed as a level.
        QTest::newRow("bare name") << posix << "book.bin" << "." << QStringList{"book.bin"};
        QTest::newRow("relative folders") << posix << "out/./sub//book.bin" << "out/sub"
                                          << QStringList{"out", "out/sub", "out/sub/book.bin"};
        // Dot-dot counts as a component like any other, so ../a/b gives three levels.
        QTest::newRow("dot-dot is a level") << posix << "../a/b" << "../a" << QStringList{"..", "../a", "../a/b"};
        QTest::newRow("absolute") << posix << "/srv/books" << "/srv" << QStringList{"/srv", "/srv/books"};
        // A root is its own parent and has no levels, so stepping up from it never yields an empty
        // text.
        QTest::newRow("root") << posix << "/" << "/" << QStringList{};
        QTest::newRow("empty text") << posix << "" << "." << QStringList{};
        QTest::newRow("win drive") << win << "C:/out/book.bin" << "C:\\out"
                                   << QStringList{"C:\\out", "C:\\out\\book.bin"};
        QTest::newRow("win drive root file") << win << "C:\\book.bin" << "C:\\" << QStringList{"C:\\book.bin"};
        QTest::newRow("win drive-relative file") << win << "C:book.bin" << "C:" << QStringList{"C:book.bin"};
        QTest::newRow("win share") << win << "//srv/share/out/b.bin" << "\\\\srv\\share\\out"
                                   << QStringList{"\\\\srv\\share\\out", "\\\\srv\\share\\out\\b.bin"};
        QTest::newRow("win device path to a share")
            << win << "\\\\?\\UNC\\srv\\share\\out\\b.bin" << "\\\\?\\UNC\\srv\\share\\out"
            << QStringList{"\\\\?\\UNC\\srv\\share\\out", "\\\\?\\UNC\\srv\\share\\out\\b.bin"};
    }

    void parent_and_levels()
    {
        QFETCH(PathFlavour, flavour);
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QFETCH(QStringList, levels);
        // Both functions receive the raw path, so each must tidy it itself: out/./sub//book.bin
        // gives the parent out/sub without a prior call to native_path_text().
        QCOMPARE(native_parent_path(path, flavour), parent);
        QCOMPARE(native_path_levels(path, flavour), levels);
    }
};

QTEST_GUILESS_MAIN(TestNativePath)
#include "test_native_path.moc"
