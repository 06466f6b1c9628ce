#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The 66 canonical English book names are the book key of storage, references, service calls
// and payloads. The order is canon order and matters for prefix tie-breaks.
extern const QStringList bibleBooks;

// Chapters per canonical book, as printed in the King James Version.
extern const QHash<QString, int> bookChapterCounts;
