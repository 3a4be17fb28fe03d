// A Polyglot book of any size for the book tool's benchmark: a few known lines, each position with its move, among
// filler positions whose keys are spread evenly over the key range, as real keys are. Written in order, a block at
// a time, so its size needs no memory. Prints the known lines, one a line, for the benchmark to probe.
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
    if (argc != 3) {
        std::cerr << "usage: synthetic_book SIZE_MB FILE\n";
        return 2;
    }
    const std::uint64_t entries = std::strtoull(argv[1], nullptr, 10) * (1 << 20) / 16;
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

    std::ofstream out(argv[2], std::ios::binary);
    std::mt19937_64 random(1);
    const std::uint64_t filler = entries > known.size() ? entries - known.size() : 0;
    const std::uint64_t step = filler ? ~std::uint64_t(0) / filler : 0;
    std::vector<zbook::BookEntry> block;
    std::string bytes;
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
