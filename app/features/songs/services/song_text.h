#pragma once

#include <QString>
#include <QStringList>

// The text rules of the song library: how a search query becomes a full-text expression, how
// sung text becomes one phrase, and which lines of a section are indexed and previewed.
namespace song_text {

// The search field's query as an FTS5 expression: each white-space separated piece, without
// double quotes, parentheses, hyphens and colons, as a prefix term ("amazing gr" gives
// "amazing* gr*"). A piece FTS5 cannot read as a bare term (an apostrophe, a comma, an operator
// word such as NOT) becomes a quoted prefix phrase instead, so it is searched for rather than
// refused: "you're" gives "\"you're\"*". Empty when nothing is left.
QString toFtsSearchExpression(const QString& query);

// Sung text as one FTS5 phrase in double quotes (its words consecutive in one line), without
// double quotes and parentheses and with white space collapsed; empty when nothing is left.
QString escapeFtsPhrase(const QString& text);

// The first two non-empty lines (split at CR LF, CR or LF, trimmed) joined with a line feed.
QString firstNonEmptyLines(const QString& text);

// A section's lines as the index holds them: split at line feeds, trimmed, empty ones dropped.
QStringList splitLines(const QString& text);

} // namespace song_text
