// A Polyglot book of any size for the book tool's benchmark: a few known lines, each position with its move, among
// filler positions whose keys are spread evenly over the key range, as real keys are. Written in order, a block at
// a time, so its size needs no memory. Prints the known lines, one a line, for the benchmark to probe. With
// one-position, a damaged book of the same size instead: every entry the start position's 1. e4.
#include "book/book_planner.h"
#include "chess/position.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const kLines[] = {
    "e4 c5 Nf3 d6 d4 cxd4 Nxd4 Nf6 Nc3 a6", "d4 Nf6 c4 e6 Nc3 Bb4 e3 O-O Bd3 d5",
    "e4 e5 Nf3 Nc6 Bb5 a6 Ba4 Nf6 O-O Be7", "c4 e5 Nc3 Nf6 g3 d5 cxd5 Nxd5 Bg2 Nb6",
    "Nf3 d5 g3 Nf6 Bg2 c6 O-O Bg4 d3 Nbd7",
};

} // namespace

int main(int argc, char *argv[])
{
    const bool one_position = argc == 4 && std::string(argv[3]) == "one-position";
    if (argc != 3 && !one_position) {
        std::cerr << "usage: synthetic_book SIZE_MB FILE [one-position]\n";
        return 2;
    }
    const std::uint64_t entries = std::strtoull(argv[1], nullptr, 10) * (1 << 20) / 16;
    std::ofstream out(argv[2], std::ios::binary);
    std::string bytes;
    if (one_position) {
        const zbook::Position start = zbook::Position::start();
        const zbook::BookEntry e4{start.key(), start.polyglot_move(*start.parse_move("e4")), 1};
        const std::vector<zbook::BookEntry> block(1 << 16, e4);
        zbook::append_entries(bytes, block);
        for (std::uint64_t left = entries; left > 0;) {
            const std::uint64_t count = std::min<std::uint64_t>(left, block.size());
            out.write(bytes.data(), std::streamsize(count * 16));
            left -= count;
        }
        return out ? 0 : 1;
    }

    std::vector<zbook::BookEntry> known;
    for (const char *line : kLines) {
        zbook::Position position = zbook::Position::start();
        std::istringstream tokens(line);
        for (std::string token; tokens >> token;) {
            const zbook::Move move = *position.parse_move(token);
            known.push_back({position.key(), position.polyglot_move(move), 100});
            position.play(move);
        }
        std::cout << line << "\n";
    }
    std::sort(known.begin(), known.end(), zbook::before_in_book);
    known.erase(std::unique(known.begin(), known.end(),
                            [](const zbook::BookEntry &a, const zbook::BookEntry &b) {
                                return a.key == b.key && a.move == b.move;
                            }),
                known.end());

    std::mt19937_64 random(1);
    const std::uint64_t filler = entries > known.size() ? entries - known.size() : 0;
    const std::uint64_t step = filler ? ~std::uint64_t(0) / filler : 0;
    std::vector<zbook::BookEntry> block;
    auto next_known = known.begin();
    for (std::uint64_t i = 0; i <= filler; ++i) {
        const std::uint64_t key = i < filler ? i * step + random() % step : ~std::uint64_t(0);
        for (; next_known != known.end() && next_known->key <= key; ++next_known)
            block.push_back(*next_known);
        if (i < filler)
            block.push_back({key, std::uint16_t(0x031C), std::uint16_t(1 + random() % 1000)});  // e2e4
        if (block.size() >= (1 << 16) || i == filler) {
            bytes.clear();
            zbook::append_entries(bytes, block);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            block.clear();
        }
    }
    return out ? 0 : 1;
}
