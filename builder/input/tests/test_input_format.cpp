// What a file is, told by its first bytes: PGN in any layout real files have is PGN, other text and binary files
// are not, and only real compressed and archive formats go to libarchive.
#include "archive_fixtures.h"
#include "input/input_format.h"

#include <QtTest>

#include <filesystem>
#include <fstream>
#include <random>

using namespace zbook;
namespace fs = std::filesystem;

namespace {

// A file shorter than the head ends the read early; gcount() then gives the true length, and the
// resize drops the unused NULs, which would otherwise count as content.
std::string head_of(const fs::path &path)
{
    std::string head(kFormatHeadBytes, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(in.gcount()));
    return head;
}

} // namespace

class TestInputFormat : public QObject {
    Q_OBJECT

private slots:
    // One row for each layout: the first group must be taken for PGN, the second must not. Many
    // rows of the second resemble one of the first, so loosening a rule for one side tends to show
    // on the other.
    void pgn_or_not_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("pgn");
        const QByteArray game = "[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 1-0\n";
        QTest::newRow("tags") << game << true;
        QTest::newRow("UTF-8 byte-order mark") << "\xEF\xBB\xBF" + game << true;
        // Single bytes above 0x7F that are not well-formed UTF-8. The e is written \x65 because a
        // plain e after \xF1 would be read as one more digit of the escape.
        QTest::newRow("Latin-1 tag value") << QByteArray("[White \"J\xF6rg N\xFA\xF1\x65z\"]\n\n1. d4 *\n") << true;
        QTest::newRow("CRLF") << QByteArray(game).replace("\n", "\r\n") << true;
        QTest::newRow("CR") << QByteArray(game).replace("\n", "\r") << true;
        QTest::newRow("blank lines first") << "\n\r\n  \t\n" + game << true;
        QTest::newRow("blanks before a tag") << QByteArray("  [Event \"x\"]\n") << true;
        QTest::newRow("percent lines first") << "% exported by hand\n%\n" + game << true;
        // The comment puts the first tag at offset 9019: 17 characters of opening, 9000 of
        // filling, then the brace and the newline.
        QTest::newRow("leading comment") << "{A collection of " + QByteArray(9000, 'x') + "}\n" + game << true;
        QTest::newRow("semicolon comment first") << "; the games of 1924\n1. e4 e5 *\n" + QByteArray() << true;
        QTest::newRow("a text line before the tags") << "Games of the club, 2019\n\n" + game << true;
        // The newlines leave room for five more bytes within kPgnLookBytes, so of the nine
        // characters of the tag only "[Even" falls inside.
        QTest::newRow("tag pair cut by the look") << QByteArray(kPgnLookBytes - 5, '\n') + "[Event \"x" << true;
        QTest::newRow("no tags") << QByteArray("1. e4 e5 2. Nf3 Nc6 1/2-1/2\n") << true;
        QTest::newRow("no tags, glued numbers") << QByteArray("1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 *\n") << true;
        QTest::newRow("a token a line") << QByteArray("1.\ne4\ne5\n2.\nNf3\nNc6\n*\n") << true;
        QTest::newRow("no move numbers") << QByteArray("e4 e5 Nf3 Nc6 *\n") << true;
        // Castling appears both with letters and with zeros.
        QTest::newRow("black to move") << QByteArray("12... Nf6 13. O-O-O 0-0 *\n") << true;
        QTest::newRow("German pieces") << QByteArray("1. Sf3 d5 2. Lg2 Sf6 *\n") << true;
        QTest::newRow("coordinates") << QByteArray("e2e4 e7e5 g1f3 b8c6\n") << true;
        QTest::newRow("annotations") << QByteArray("1. e4!? $1 e5 (1... c5) 2. Nf3+ e.p. *\n") << true;
        // White and black knight signs, U+2658 and U+265E. The literals are split because the f of
        // the square would otherwise join the hex escape.
        QTest::newRow("figurines") << QByteArray("1. \xE2\x99\x98" "f3 \xE2\x99\x9E" "f6 *\n") << true;
        QTest::newRow("glyphs") << QByteArray("1. e4 \xC2\xB1 e5 \xE2\x88\x93 *\n") << true;
        QTest::newRow("tags without quotes") << QByteArray("[Event Club]\n[Round 1]\n\n1. e4 e5 *\n") << true;
        QTest::newRow("a result alone") << QByteArray("*\n") << true;
        // With no bytes at all there is nothing that speaks against PGN; such a file counts as one
        // without games.
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("blanks only") << QByteArray(" \n\r\n\t") << true;
        // The comment never closes within the look, so no tag or move is seen, and it still counts
        // as PGN.
        QTest::newRow("an open comment only") << "{" + QByteArray(kPgnLookBytes, 'x') << true;
        // NULs are accepted here after real games, while the binary files below have them among
        // their first bytes.
        QTest::newRow("NUL padding after the games") << game + QByteArray(4096, '\0') << true;

        QTest::newRow("CSV") << QByteArray("White,Black,Result\nCarlsen,Caruana,1-0\n") << false;
        QTest::newRow("two-line CSV") << QByteArray("a,b\n1,2\n") << false;
        // Both words are valid moves; the comma between them is what differs from the accepted
        // rows.
        QTest::newRow("moves with commas") << QByteArray("e4,e5\n") << false;
        QTest::newRow("numbered CSV") << QByteArray("1,e4,e5\n") << false;
        QTest::newRow("passwd") << QByteArray("root:x:0:0:root:/root:/bin/bash\nbin:x:1:1::/:/sbin/nologin\n") << false;
        QTest::newRow("HTML") << QByteArray("<!DOCTYPE html>\n<html><body>[Event</body></html>\n") << false;
        // The first two lines begin with a percent sign, as in the accepted row of percent lines,
        // so the answer has to come from more than the first character.
        QTest::newRow("PDF") << QByteArray("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\n") << false;
        // A bracketed word without a value, unlike the unquoted but accepted [Event Club].
        QTest::newRow("INI") << QByteArray("[Section]\nkey=value\n") << false;
        QTest::newRow("Markdown link") << QByteArray("[Games](http://example.org) of 1924\n\nThe games, in order.\n") << false;
        // Starts with a real move, so one good token is not enough.
        QTest::newRow("prose") << QByteArray("e4 is the move, said he.\n") << false;
        // The length is given for this and the next two rows because their bytes contain NULs, at
        // which QByteArray would otherwise stop.
        QTest::newRow("ELF") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16) << false;
        QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false;
        QTest::newRow("UTF-16") << QByteArray("\xFF\xFE[\0E\0v\0e\0n\0t\0 \0\"\0", 18) << false;
        // The seed is fixed and the standard defines this generator's output, so the junk is the
        // same in every run.
        std::mt19937 random(7);
        QByteArray junk;
        for (int i = 0; i < 4096; ++i)
            junk.append(char(random()));
        QTest::newRow("binary junk") << junk << false;
    }

    void pgn_or_not()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, pgn);
        const FormatGuess guess = guess_format(head.toStdString());
        QCOMPARE(guess.format, pgn ? InputFormat::Pgn : InputFormat::NotPgn);
    }

    // Every format the builder reads is told by its own bytes, whatever PGN it holds: also PGN that looks like
    // one of libarchive's text formats (an mtree list: a token a line, no tags).
    void compressed_and_archives()
    {
        using namespace zbook::fixtures;
        std::string games;
        for (int i = 0; i < 100; ++i)
            games += "[Event \"" + std::to_string(i) + "\"]\n\n1. e4 e5 *\n\n";
        for (const std::string &pgn : {games, std::string("1.\ne4\ne5\n2.\nNf3\n*\n")}) {
            for (const Member &format : every_format(pgn)) {
                const FormatGuess guess = guess_format(format.bytes);
                // The outermost layer decides: "tar" is an archive, but "tar.gz" and "tar.zst" are
                // compressed, whatever they hold.
                const InputFormat expected = format.name == "plain" ? InputFormat::Pgn
                                             : format.name == "zip" || format.name == "7z" || format.name == "tar"
                                                       || format.name == "xar"
                                                 ? InputFormat::Archive
                                                 : InputFormat::Compressed;
                QVERIFY2(guess.format == expected, format.name.c_str());
            }
            // Archive kinds that every_format() does not list; only the guess is tested for them
            // here.
            for (const char *kind : {"cpio", "ar", "gnutar", "v7tar", "iso9660"}) {
                const std::string archive = make_archive({{"games.pgn", pgn}}, kind);
                const FormatGuess guess = guess_format(archive);
                QVERIFY2(guess.format == InputFormat::Archive, kind);
            }
        }
    }

    void real_collections_are_pgn()
    {
        const fs::path real = ZBOOK_REAL_DATA;
        if (!fs::is_directory(real))
            QSKIP("the real collections are not in ../shared/data/real beside the repository");
        int files = 0;
        // Whatever lies directly in this folder has to be taken for PGN, so no other kind of file
        // can be kept there.
        for (const fs::directory_entry &entry : fs::directory_iterator(real)) {
            QVERIFY2(guess_format(head_of(entry.path())).format == InputFormat::Pgn, entry.path().c_str());
            ++files;
        }
        // An empty folder would otherwise pass without having tested anything.
        QVERIFY(files > 0);
        const fs::path odd = ZBOOK_PGN_TEST_DATA;
        for (const char *name : {"odd_notation.pgn", "odd_notation_plain.pgn"})
            QVERIFY2(guess_format(head_of(odd / name)).format == InputFormat::Pgn, name);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include below belongs
// here because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestInputFormat)
#include "test_input_format.moc"
