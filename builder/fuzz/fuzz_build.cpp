// libFuzzer target: any bytes as the input file of a whole build, so decoding, PGN reading, recording and the
// book all see them.
#include "run/build.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// In $TMPDIR: libFuzzer may end the process without running exit handlers, so scripts/fuzz.sh clears it.
const fs::path &work_folder()
{
    static const fs::path folder = [] {
        std::string name = (fs::temp_directory_path() / "zbook-fuzz-XXXXXX").string();
        if (!mkdtemp(name.data()))
            std::abort();
        return fs::path(name);
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fs::path input = work_folder() / "input";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
    zbook::Options options;
    options.pgn = input.string();
    options.output = (work_folder() / "book.bin").string();
    options.max_ply = 1000;
    options.min_count = 1;
    options.threads = 1 + size % 2;  // odd sizes bring in the decoding thread and a worker
    std::ostringstream out, err;
    zbook::run_build(options, out, err);
    return 0;
}
