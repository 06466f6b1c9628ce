#include "features/notes/models/note_fonts.h"

const QList<NoteFont>& noteFonts()
{
    // Each face first, then the nearest free face Debian packages (installed by scripts/setup)
    // for those it has not, so no choice falls back to a generic font that looks like another.
    static const QList<NoteFont> fonts {
        {"Sans Serif", "sans-serif", {"Inter", "sans-serif"}},
        {"Serif", "serif", {"serif"}},
        {"Monospace", "monospace", {"monospace"}},
        {"Ibarra Real Nova", "ibarra-real-nova", {"Ibarra Real Nova", "EB Garamond", "serif"}},
        {"SquarePeg", "square-peg", {"Square Peg", "Kristi", "cursive"}},
        {"Nunito", "nunito", {"Nunito", "Quicksand", "sans-serif"}},
        {"Pacifico", "pacifico", {"Pacifico", "Leckerli One", "cursive"}},
        {"Roboto Mono", "roboto-mono", {"Roboto Mono", "Noto Sans Mono", "monospace"}},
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
