// Which files a build reads, in which order, and the path checks before a build.
#include "input/inputs.h"

#include <QtTest>

#include <fstream>

using namespace zbook;
namespace fs = std::filesystem;

namespace {

// Makes the missing parent folders first, since an ofstream creates none and would fail without a
// word. The text is 8 bytes with its line feed, a size that input_path_checks compares against, so
// changing it changes that test.
void touch(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before a caller lists the folder or asks for the size.
    std::ofstream(path) << "1. e4 *\n";
}

// Keeps the files in the order given, without sorting, so that comparing the result with an
// expected list checks the order as well as the names.
QStringList names(const std::vector<InputFile> &files)
{
    QStringList out;
    for (const InputFile &file : files)
        out << QString::fromStdString(file.name);
    return out;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to fill the
// table for its namesake. Each test that needs files makes its own QTemporaryDir, so none depends
// on what another left behind.
class TestBuilderInputs : public QObject {
    Q_OBJECT

private slots:
    // The one table for the name rule, which the window's folder check shares.
    void pgn_extension_data()
    {
        // QFETCH looks the columns up by these names and types, so a change here must be made in
        // the test as well.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("counts");
        QTest::newRow("plain") << "game.pgn" << true;
        QTest::newRow("upper case") << "GAME.PGN" << true;
        QTest::newRow("only the last extension counts") << "old.game.Pgn" << true;
        QTest::newRow("hidden") << ".hidden.pgn" << true;
        QTest::newRow("several leading dots") << "...x.pgn" << true;
        QTest::newRow("non-ASCII name") << "partie à Zürich.pgn" << true;
        QTest::newRow("only a leading dot") << ".pgn" << false;
        // std::filesystem would split this into the stem "." and the extension ".pgn"; the rule
        // wants something other than dots before the extension, as "...x.pgn" has.
        QTest::newRow("only leading dots") << "..pgn" << false;
        QTest::newRow("other extension after") << "game.pgn.txt" << false;
        QTest::newRow("longer extension") << "game.pgnx" << false;
        QTest::newRow("no dot") << "gamepgn" << false;
        QTest::newRow("bare word") << "pgn" << false;
        QTest::newRow("trailing dot") << "game.pgn." << false;
        QTest::newRow("trailing blank") << "game.pgn " << false;
        QTest::newRow("dots only") << "..." << false;
        QTest::newRow("empty name") << "" << false;
    }

    void pgn_extension()
    {
        QFETCH(QString, name);
        QFETCH(bool, counts);
        // toStdString gives UTF-8, so the row with "Zürich" is checked with characters of more
        // than one byte.
        QCOMPARE(has_pgn_extension(name.toStdString()), counts);
    }

    // A folder of downloads: compressed PGN and archives are read by name; anything else by name is not.
    void folder_file_kinds_data()
    {
        QTest::addColumn<QString>("name");
        // The kind is held as an int, which Qt's table knows how to store without FolderFile being
        // declared to it.
        QTest::addColumn<int>("kind");

        const int pgn = int(FolderFile::Pgn), archive = int(FolderFile::Archive), other = int(FolderFile::Other);
        QTest::newRow("plain") << "games.PGN" << pgn;
        QTest::newRow("a month as zstd") << "lichess_db_standard_rated_2024-01.pgn.zst" << pgn;
        for (const char *suffix : {".gz", ".bz2", ".xz", ".lz4", ".ZST"})
            QTest::newRow(suffix) << QString("x.pgn") + suffix << pgn;
        QTest::newRow("letter case") << "X.Pgn.Gz" << pgn;
        QTest::newRow("hidden") << ".x.pgn.zst" << pgn;
        // Without .zst this is ".pgn", which has no name before the extension and so does not
        // count in the table above either.
        QTest::newRow("compressed, no name") << ".pgn.zst" << other;
        QTest::newRow("compressed, not PGN") << "notes.txt.gz" << other;
        QTest::newRow("suffix not after .pgn") << "x.pgn.zst.part" << other;
        QTest::newRow("lzma is not among them") << "x.pgn.lzma" << other;
        for (const char *suffix : {".zip", ".7z", ".tar", ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tgz"})
            QTest::newRow(suffix) << QString("twic1500g") + suffix << archive;
        QTest::newRow("archive, letter case") << "TWIC.ZIP" << archive;
        QTest::newRow("archive, no name") << ".zip" << other;
        QTest::newRow("archive, leading dots only") << "...tgz" << other;
        // The outer suffix decides: the .pgn before .zip does not make this a compressed PGN file.
        QTest::newRow("an archive of PGN by name") << "x.pgn.zip" << archive;
        QTest::newRow("a bare gzip") << "x.gz" << other;
    }

    void folder_file_kinds()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QCOMPARE(int(folder_file_kind(name.toStdString())), kind);
    }

    // Byte-wise order of relative paths with '/': "a.pgn" < "a/z.pgn" < "a0.pgn", which a
    // component-wise path comparison would not give.
    void folder_listing_and_order()
    {
        QTemporaryDir temp;
        const fs::path root = fs::u8path(temp.path().toStdString()) / "games";
        for (const char *name : {"b.pgn", "a.pgn", "a0.pgn", "a/z.pgn", "a/.hidden.pgn", "A.PGN", "a b.pgn",
                                 "sub/deep/er/x.Pgn", "x.pgn/inner.pgn", ".pgn", "notes.txt", "game.pgn.txt",
                                 "outside/linked.pgn"})
            touch(root / fs::u8path(name));
        // The expected list has no "folder-link/linked.pgn": a link to a folder met during the
        // search is not entered.
        fs::create_directory_symlink(root / "outside", root / "folder-link");
        // A link to a file is listed under the link's own name, so this one file appears twice,
        // also as "outside/linked.pgn".
        fs::create_symlink(root / "outside/linked.pgn", root / "file-link.pgn");
        // A link whose target is missing is left out of the list and sets no error.
        fs::create_symlink(root / "missing.pgn", root / "broken.pgn");
        // Named like a PGN file but a folder, so not listed. "x.pgn" above is a folder too, yet
        // the search goes into it and finds inner.pgn.
        fs::create_directory(root / "folder.pgn");

        // 'A' (0x41) sorts before 'a' (0x61). Among the names that begin with "a" the second byte
        // decides: blank 0x20, '.' 0x2E, '/' 0x2F, '0' 0x30.
        const QStringList expected{"A.PGN",         "a b.pgn",  "a.pgn",
                                   "a/.hidden.pgn", "a/z.pgn",  "a0.pgn",
                                   "b.pgn",         "file-link.pgn", "outside/linked.pgn",
                                   "sub/deep/er/x.Pgn", "x.pgn/inner.pgn"};
        std::string error;
        QCOMPARE(names(list_pgn_folder(root, error)), expected);
        QVERIFY(error.empty());

        // A link to a folder given as the input itself is searched.
        fs::create_directory_symlink(root / "a", fs::path(temp.path().toStdString()) / "link-to-a");
        const auto through_link = resolve_inputs(temp.path().toStdString() + "/link-to-a", error);
        QVERIFY(through_link);
        // The names are relative to the folder given, so neither the link's name nor "a/" stands
        // in front.
        QCOMPARE(names(*through_link), (QStringList{".hidden.pgn", "z.pgn"}));
    }

    void input_path_checks()
    {
        QTemporaryDir temp;
        const std::string base = temp.path().toStdString();
        std::string error;

        QVERIFY(!resolve_inputs(base + "/nothing-here", error));
        QCOMPARE(QString::fromStdString(error), QString::fromStdString("the input path does not exist: " + base +
                                                                       "/nothing-here"));

        fs::create_directories(base + "/empty/x.pgn");  // a folder named like a PGN file does not count
        // The folder now holds two near misses rather than nothing, so the refusal below comes
        // from the name and file type rules.
        touch(base + "/empty/.pgn");
        QVERIFY(!resolve_inputs(base + "/empty", error));
        QCOMPARE(QString::fromStdString(error),
                 QString::fromStdString("no .pgn file, compressed .pgn or archive found inside the folder: " + base +
                                        "/empty"));

#ifndef _WIN32
        // A device exists but is neither a regular file nor a folder, which makes it a case of its
        // own beside the missing path.
        QVERIFY(!resolve_inputs("/dev/null", error));
        QCOMPARE(QString::fromStdString(error), QStringLiteral("the input is neither a file nor a folder: /dev/null"));
#endif

        touch(base + "/games.txt");  // a file is read whatever its name
        const auto single = resolve_inputs(base + "/games.txt", error);
        QVERIFY(single);
        // A file given directly is named by the whole path as given, unlike a file found in a
        // folder.
        QCOMPARE(names(*single), QStringList{QString::fromStdString(base + "/games.txt")});
        QCOMPARE(single->front().size, std::uintmax_t(8));
        QVERIFY(check_inputs_readable(*single, error));
    }

    void output_path_checks()
    {
        QTemporaryDir temp;
        const std::string base = temp.path().toStdString();
        std::string error;
        QVERIFY(check_output_path(base + "/book.bin", {}, error));
        // This path has no folder part. Its empty parent must be taken as the working folder, not
        // reported as a folder that does not exist.
        QVERIFY(check_output_path("book-in-working-folder.bin", {}, error));

        QVERIFY(!check_output_path(base + "/missing/book.bin", {}, error));
        QCOMPARE(QString::fromStdString(error),
                 QString::fromStdString("the output's folder does not exist: " + base + "/missing"));

        QVERIFY(!check_output_path(base, {}, error));
        QCOMPARE(QString::fromStdString(error), QString::fromStdString("the output path is a folder, not a file: " + base));

        touch(base + "/file");
        // The parent exists but is a file. Just the refusal is checked here, not the wording of
        // the error.
        QVERIFY(!check_output_path(base + "/file/book.bin", {}, error));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBuilderInputs)
#include "test_builder_inputs.moc"
