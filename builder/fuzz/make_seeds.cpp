// Writes the fuzz target's seeds into a folder: a few PGN games in every format the builder reads, archives of
// several members, and cut or locked ones.
#include "archive_fixtures.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace zbook::fixtures;

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::cerr << "usage: zbook_fuzz_seeds FOLDER\n";
        return 2;
    }
    // Missing parent folders are made too, and a folder that already exists is no error.
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    // Three games: one with a comment, a variation and a numeric glyph, one starting from a FEN
    // with Black to move, and one without tags or blanks after its move numbers.
    const std::string games =
        "[Event \"x\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 {c} (2. f4 exf4) Nc6 3. Bb5 a6 $1 4. Ba4 1-0\n\n"
        "[FEN \"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1\"]\n1... d5 2. exd5 Qxd5 *\n"
        "1.d4 Nf6 2.c4 e6 3.Nc3 Bb4 4.e3 O-O 5.Bd3 d5 6.a3 Bxc3+ 7.bxc3 dxc4 8.Bxc4 c5 0-1\n";
    std::vector<Member> seeds = every_format(games);
    // Besides a plain PGN, the archives hold a text file whose content looks like a game, and a
    // PGN in a subfolder with its extension in capitals.
    const std::vector<Member> several{{"b.pgn", games}, {"notes.txt", "1. e4 *"}, {"a/z.PGN", "1. d4 d5 *\n"}};
    seeds.push_back({"zip-several", make_archive(several, "zip")});
    seeds.push_back({"7z-several", make_archive(several, "7zip")});
    seeds.push_back({"tar.xz-several", make_archive(several, "pax", "xz")});
    seeds.push_back({"zip-unknown-method", with_unknown_zip_method(make_archive(several, "zip", "none",
                                                                           "zip:compression=store"), "b.pgn")});
    seeds.push_back({"zip-encrypted", make_archive(several, "zip", "none", "zip:encryption=zipcrypt")});
    // Sixty bytes end the gzip stream before its data is complete.
    seeds.push_back({"gzip-cut", compressed(games, "gzip").substr(0, 60)});
    seeds.push_back({"empty", ""});
    // Each seed's name becomes its file name, and binary mode keeps Windows from changing
    // line-feed bytes inside the archives.
    for (const Member &seed : seeds)
        std::ofstream(folder / seed.name, std::ios::binary) << seed.bytes;
    return 0;
}
