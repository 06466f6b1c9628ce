#pragma once

#include <QColor>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <vector>

// One formatted run of a block as the block view draws it.
struct NoteBlockRun {
    QString text;
    QColor color;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    bool operator==(const NoteBlockRun&) const = default;
};

// "#rrggbb" (opaque) or "#aarrggbb"; none for anything that does not start with "#" or does not
// read as hexadecimal.
std::optional<QColor> parseNoteHexColor(const QJsonValue& value);

// The text runs of a block's operations: embeds and empty runs skipped, one line break taken
// off the end of the last operation, "color", "bold", "italic" and "underline" kept; every other
// attribute (size, font, background, align, list) is left to the outputs.
std::vector<NoteBlockRun> noteBlockRuns(const QJsonArray& ops, const QColor& baseColor);
