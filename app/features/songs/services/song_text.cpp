/*
 * Builds FTS5 match expressions from typed and sung text, and cuts section text into trimmed
 * lines. The functions keep no state apart from their static patterns, which are built once on
 * first use. Query pieces are cleaned before isBareTerm chooses between a bare and a quoted term.
 */
#include "features/songs/services/song_text.h"

#include <QRegularExpression>

namespace song_text {

namespace {

// FTS5 reads a bare term only from letters and digits of ASCII, "_", the substitute character
// and any character beyond ASCII; its operator words must be quoted to be searched for.
bool isBareTerm(const QString& piece)
{
    // Surrogate halves lie above 0x7F, so a character outside the basic plane counts as bare too.
    // An empty piece would pass; the caller drops those first.
    for (const QChar c : piece) {
        const char16_t u = c.unicode();
        const bool bare = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '_' || u == 0x1A || u > 0x7F;
        if (!bare)
            return false;
    }
    // The comparison is case-sensitive, as FTS5's operators are: "NOT" gets quoted while "not"
    // stays bare.
    return piece != QLatin1String("AND") && piece != QLatin1String("OR")
        && piece != QLatin1String("NOT") && piece != QLatin1String("NEAR");
}

} // namespace

QString toFtsSearchExpression(const QString& query)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    static const QRegularExpression stripped(QStringLiteral("[\"()\\-:]"));
    QStringList terms;
    for (QString piece : query.split(space, Qt::SkipEmptyParts)) {
        piece.remove(stripped);
        if (piece.isEmpty())
            continue;
        // Double quotes are gone, so the piece sits safely inside a quoted phrase.
        terms.append(isBareTerm(piece) ? piece + QLatin1Char('*')
                                       : QLatin1Char('"') + piece + QLatin1String("\"*"));
    }
    return terms.join(QLatin1Char(' '));
}

QString escapeFtsPhrase(const QString& text)
{
    static const QRegularExpression stripped(QStringLiteral("[\"()]"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString phrase = text;
    // Stripping comes first because it can leave double or outer spaces: "sing ( now )" becomes
    // "sing  now " and then "sing now".
    phrase.remove(stripped);
    phrase.replace(space, QStringLiteral(" "));
    phrase = phrase.trimmed();
    if (phrase.isEmpty())
        return {};
    return QLatin1Char('"') + phrase + QLatin1Char('"');
}

QString firstNonEmptyLines(const QString& text)
{
    if (text.isEmpty())
        return {};
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines;
    for (const QString& line : text.split(breaks)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        lines.append(trimmed);
        if (lines.size() == 2)
            break;
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList splitLines(const QString& text)
{
    QStringList lines;
    // A CR before the line feed goes with the trimming; a lone CR stays inside its line.
    for (const QString& piece : text.split(QLatin1Char('\n'))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

} // namespace song_text
