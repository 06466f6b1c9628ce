#include "features/notes/models/note_fonts.h"

const QList<NoteFont>& noteFonts()
{
    // The faces the program ships are drawn from its own files; the two it does not ship are
    // followed by the nearest free face (EB Garamond ships with the program, Kristi comes from
    // Debian's fonts-kristi), so no choice falls back to a generic font.
    static const QList<NoteFont> fonts {
        {"Sans Serif", "sans-serif", {"Inter", "sans-serif"}},
        {"Serif", "serif", {"serif"}},
        {"Monospace", "monospace", {"monospace"}},
        {"Ibarra Real Nova", "ibarra-real-nova", {"Ibarra Real Nova", "EB Garamond", "serif"}},
        {"SquarePeg", "square-peg", {"Square Peg", "Kristi", "cursive"}},
        {"Nunito", "nunito", {"Nunito", "sans-serif"}},
        {"Pacifico", "pacifico", {"Pacifico", "cursive"}},
        {"Roboto Mono", "roboto-mono", {"Roboto Mono", "monospace"}},
    };
    return fonts;
}

QStringList noteFontFamilies(const QString& key)
{
    for (const NoteFont& font : noteFonts())
        if (font.key == key)
            return font.families;
    return {};
}

QString noteFontKey(const QString& family)
{
    for (const NoteFont& font : noteFonts())
        if (font.families.first().compare(family, Qt::CaseInsensitive) == 0
            || font.key.compare(family, Qt::CaseInsensitive) == 0)
            return font.key;
    return {};
}

QString noteFontLabel(const QString& key)
{
    for (const NoteFont& font : noteFonts())
        if (font.key == key)
            return font.label;
    return {};
}

richtext::FormatOptions noteFormatOptions()
{
    return {.fontFamilies = noteFontFamilies, .fontKey = noteFontKey};
}
