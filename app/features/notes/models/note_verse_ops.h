#pragma once

#include "core/providers/copied_verse.h"
#include "features/display_settings/models/display_settings.h"

#include <QJsonArray>

// A copied verse as note text in the output's styles: the reference line, then the verse line
// (translator additions without their brackets, in italics when the output shows them so). Each
// run takes the colour, weight, italics and underline of its style; each line break the style's
// alignment. An empty reference still gives its (empty) line.
QJsonArray buildNoteVerseOps(const CopiedVerse& verse, const DisplaySettings& settings);
