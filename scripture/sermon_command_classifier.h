#pragma once

#include "features/bibles/models/bible_version.h"
#include "scripture/sermon_command.h"

#include <QList>
#include <QString>
#include <optional>

// Decides whether one final transcript line is a spoken command: next or previous verse, a verse
// number, a word to define, or the name of a Bible version. No state and no side effects; the
// patterns are made once per process. Plain QtCore, like the reference detector.
class SermonCommandClassifier {
public:
    // Lower case, every character but a–z, 0–9 and white space made a blank, blanks collapsed,
    // trimmed. Also how the caller tells a line it already classified from a new one.
    static QString normalize(const QString& text);

    // The command in `line`, or nothing. `versions` are the installed Bible versions, whose
    // abbreviations may be spoken letter by letter ("e s v").
    std::optional<SermonCommand> classify(
        const QString& line, const QList<BibleVersion>& versions) const;
};
