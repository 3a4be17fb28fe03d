#pragma once
// What the end-to-end tests may ask of a build through its environment, for moments no test can time from outside.

namespace zbook {

// ZBOOK_TEST_SIGNAL_AFTER_RENAME=N: sends signal N to the process just after the book's rename, then waits for it
// to end the process. Nothing on Windows, which has no such signals.
void stop_after_the_rename_if_asked();

} // namespace zbook
