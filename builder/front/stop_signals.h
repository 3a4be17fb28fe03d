#pragma once
// How the builder and the book tool end on a stop: SIGINT, SIGTERM, SIGHUP and SIGQUIT (those not ignored, as under
// nohup), or on Windows the console's Ctrl-C, Ctrl-Break and closing. The files under way are removed and the
// process ends with 128 + the signal (on Windows SIGINT for Ctrl-C and Ctrl-Break, SIGTERM for the others); once
// the book's rename is under way it ends with 0 instead, since the book is done.
#include "book/atomic_file.h"
#include "count/spill_folder.h"

#include <string>

namespace zbook {

// Called before any other thread starts, so that every thread keeps the signals blocked: one thread of its own takes
// them with sigwait, not a handler, so the cleanup runs as ordinary code, free to take locks and use the file
// system, and the work needs no check of a flag. False where the system starts no thread (too many processes, too
// little memory), the signals then as they were and error a sentence that says so for the work named ("the
// build"): begin nothing then, as a stop would leave its files.
bool take_stop_signals(const std::string &work, std::string &error);

// Names a file to the stop while it lives: a stop removes the run folder, and the temporary files of the book and
// of a counts file unless they are already being put in place. At most two files are under way at once.
class UnderWay {
public:
    explicit UnderWay(AtomicFile &book);
    explicit UnderWay(SpillFolder &runs);
    ~UnderWay();
    UnderWay(const UnderWay &) = delete;
    UnderWay &operator=(const UnderWay &) = delete;

private:
    AtomicFile *book_ = nullptr;
    SpillFolder *runs_ = nullptr;
};

// Once the book is in place: a stop from then on ends the process with success, whatever comes after.
// ZBOOK_TEST_SIGNAL_AFTER_RENAME=N (for the tests, as no test can time that moment from outside) sends signal N
// to the process here and waits for it to end the process; nothing on Windows, which has no such signals.
void mark_book_in_place();

} // namespace zbook
