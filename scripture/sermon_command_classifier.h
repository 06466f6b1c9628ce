#pragma once

#include "scripture/sermon_command.h"

#include <QString>
#include <QStringList>
#include <concepts>
#include <optional>

// Decides whether one final transcript line is a spoken command: next or previous verse, a verse
// number, a word to define, or the name of a Bible version. No state and no side effects; the
// patterns are made once per process. Plain QtCore, like the reference detector.
class SermonCommandClassifier {
public:
    // Lower case, every character but a–z, 0–9 and white space made a blank, blanks collapsed,
    // trimmed. Also how the caller tells a line it already classified from a new one.
    static QString normalize(const QString& text);

    // What a line names of a place without a whole reference: a book, a chapter or a verse by its
    // number ("verse twenty", "chapter four"), or a bare number ("we will read eighteen next").
    // A step said in such a line is no step from the place before: the line names a place of its
    // own, or (a bare number) may.
    struct NamedPlace {
        std::optional<QString> book;
        std::optional<int> chapter;
        std::optional<int> verse;
        bool bareNumber = false;
        bool any() const { return book || chapter || verse || bareNumber; }
    };
    static NamedPlace placeNamedIn(const QString& line);

    // The command in `line`, or nothing. `versionAbbreviations` are those of the installed Bible
    // versions, which may be spoken letter by letter ("e s v").
    std::optional<SermonCommand> classify(
        const QString& line, const QStringList& versionAbbreviations) const;

    // The same for a list of versions that each carry an `abbreviation` (the program's
    // installed Bible versions).
    template<typename Versions>
    requires(!std::convertible_to<const Versions&, const QStringList&>)
        std::optional<SermonCommand> classify(const QString& line, const Versions& versions)
    const
    {
        QStringList abbreviations;
        abbreviations.reserve(versions.size());
        for (const auto& version : versions)
            abbreviations.append(version.abbreviation);
        return classify(line, abbreviations);
    }
};
