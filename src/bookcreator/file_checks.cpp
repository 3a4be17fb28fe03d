#include "file_checks.h"

#include <QFileInfo>

namespace {

// A fresh look at the entry each time: a cached answer could hide a change made meanwhile.
QFileInfo entry_at(const QString &path)
{
    QFileInfo info(path.isEmpty() ? QStringLiteral(".") : path);
    info.setCaching(false);
    return info;
}

} // namespace

bool path_exists(const QString &path)
{
    return entry_at(path).exists();
}

bool is_folder(const QString &path)
{
    return entry_at(path).isDir();
}

bool is_regular_file(const QString &path)
{
    return entry_at(path).isFile();
}
