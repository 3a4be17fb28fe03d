#pragma once

#include <QString>

// True when a regular file (or a link to one) named as the builder reads it (zbook::has_pgn_extension)
// lies anywhere beneath the folder, hidden entries included. Links to folders are not entered, though
// the folder itself may be one; folders that cannot be listed are skipped.
bool folder_holds_pgn(const QString &folder);
