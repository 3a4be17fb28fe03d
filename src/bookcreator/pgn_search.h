#pragma once

#include <QString>

// True when the name's extension is ".pgn", letter case ignored. Leading dots are not an
// extension: ".pgn" and "..pgn" have none, ".hidden.pgn" has ".pgn".
bool has_pgn_extension(const QString &file_name);

// True when a regular file (or a link to one) with a PGN extension lies anywhere beneath the
// folder, hidden entries included. Links to folders are not entered, though the folder itself may
// be one; folders that cannot be listed are skipped.
bool folder_holds_pgn(const QString &folder);
