// Stands in for the book builder in the window's tests. It takes the real argument list, so the test
// steers it through a script file named by STAND_IN_BUILDER_SCRIPT, one command a line:
//   stdout HEX      write these bytes to standard output in one piece
//   stderr HEX      the same on standard error
//   wait PATH       go on only once a file exists at PATH (the test's cue between pieces)
//   args PATH       write the arguments received to PATH, one a line
//   output empty    create the --output file empty
//   output full     write a few bytes to the --output file
//   exit CODE       end with this exit code
//   crash           end abnormally
// Without "exit" or "crash" the script ends with exit code 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

int fail(const std::string &message)
{
    std::fprintf(stderr, "stand-in builder: %s\n", message.c_str());
    return 2;
}

std::string from_hex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return bytes;
}

void write_piece(std::FILE *channel, const std::string &bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), channel);
    std::fflush(channel);
}

bool wait_for_file(const std::string &path)
{
    // Bounded, so a stand-in whose test died does not linger.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// As a program crashes on each system: by a signal on POSIX, by an unhandled exception on Windows, where abort()
// is an exit with code 3.
[[noreturn]] void crash()
{
#ifdef _WIN32
    // Ends the process with the exception's code, without the system's crash report (Wine starts its debugger,
    // which would print into the log).
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS *) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#endif
    std::abort();
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const char *script_path = std::getenv("STAND_IN_BUILDER_SCRIPT");
    if (!script_path)
        return fail("STAND_IN_BUILDER_SCRIPT is not set");
    std::ifstream script(script_path);
    if (!script)
        return fail(std::string("cannot read ") + script_path);

    std::string output_path;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--output")
            output_path = argv[i + 1];

    std::string line;
    while (std::getline(script, line)) {
        const std::size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string operand = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "stdout") {
            write_piece(stdout, from_hex(operand));
        } else if (command == "stderr") {
            write_piece(stderr, from_hex(operand));
        } else if (command == "wait") {
            if (!wait_for_file(operand))
                return fail("gave up waiting for " + operand);
        } else if (command == "args") {
            std::ofstream record(operand, std::ios::binary);
            for (int i = 1; i < argc; ++i)
                record << argv[i] << '\n';
        } else if (command == "output") {
            std::ofstream book(output_path, std::ios::binary);
            if (operand == "full")
                book << "a book";
        } else if (command == "exit") {
            return std::atoi(operand.c_str());
        } else if (command == "crash") {
            crash();
        } else {
            return fail("unknown command: " + line);
        }
    }
    return 0;
}
