#include "pgn_search.h"

#include "input/inputs.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QQueue>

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
            if (entry.isFile() && zbook::has_pgn_extension(entry.fileName().toStdString()))
                return true;
            if (entry.isDir() && !entry.isSymLink() && !entry.isJunction())
                pending.enqueue(entry.filePath());
        }
    }
    return false;
}
