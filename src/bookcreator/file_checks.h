#pragma once

#include <QString>

// File-system tests that follow links and never fail: whatever cannot be examined (no access, a
// name the file system refuses, a dangling link) is simply missing. The empty text is the current
// folder. Relative paths resolve against the working directory.
bool path_exists(const QString &path);
bool is_folder(const QString &path);
bool is_regular_file(const QString &path);
