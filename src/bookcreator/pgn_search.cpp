#include "pgn_search.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QQueue>

bool has_pgn_extension(const QString &file_name)
{
    qsizetype first = 0;
    while (first < file_name.size() && file_name[first] == u'.')
        ++first;
    const qsizetype last_dot = file_name.lastIndexOf(u'.');
    if (last_dot < first)
        return false;
    return file_name.mid(last_dot).compare(QLatin1String(".pgn"), Qt::CaseInsensitive) == 0;
}

bool folder_holds_pgn(const QString &folder)
{
    // Breadth first, so a PGN file near the top ends the search before any deep folder is read.
    QQueue<QString> pending;
    pending.enqueue(folder);
    while (!pending.isEmpty()) {
        QDirIterator entries(pending.dequeue(),
                             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo entry = entries.fileInfo();
            if (entry.isFile() && has_pgn_extension(entry.fileName()))
                return true;
            if (entry.isDir() && !entry.isSymLink() && !entry.isJunction())
                pending.enqueue(entry.filePath());
        }
    }
    return false;
}
