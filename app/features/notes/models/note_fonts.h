#pragma once

#include "platform/richtext/text_document_adapter.h"

#include <QList>
#include <QString>
#include <QStringList>

// The fonts a note can use, by the key the note stores ("font": "nunito"), in menu order.
struct NoteFont {
    QString label;
    QString key;
    // Tried in order; a family that is not installed falls back to the next, then to the
    // system's own font.
    QStringList families;
};

const QList<NoteFont>& noteFonts();
// Empty for a key the table does not list.
QStringList noteFontFamilies(const QString& key);
// The key of a family (case ignored), or empty.
QString noteFontKey(const QString& family);
// The label of a key, or empty.
QString noteFontLabel(const QString& key);

// How the notes editor shows the program's attributes.
richtext::FormatOptions noteFormatOptions();
