#pragma once

#include "features/studio/models/studio_models.h"
#include "features/studio/services/studio_outline.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// A minimal Word document: four package parts, one paragraph per line with direct formatting
// and no styles part. Every text is escaped and cleaned of what XML 1.0 cannot hold, so no
// content can break the document.
namespace studio_docx {

// Escapes &, < and > and drops the characters XML 1.0 forbids (C0 controls but tab, line feed
// and carriage return; U+FFFE, U+FFFF; lone surrogates). Quotes and line feeds stay as they are.
QString escapeText(const QString& text);

// One w:p without whitespace between tags. Sizes are half-points; the colour is six hex digits.
QString paragraph(const QString& text, bool bold = false,
    const std::optional<QString>& color = std::nullopt, int indentTwips = 0, int size = 20);
// One outline line: its look by kind, its indent in twips (points times 20).
QString line(const studio_outline::Line& line);
// The panel's label, the paragraph on how its material was made, then its outline or, for
// quotes and application, caption and text per item.
QString sectionForPanel(StudioPanel panel, const StudioGeneration& generation);

// The parts in package order: [Content_Types].xml, _rels/.rels, word/_rels/document.xml.rels,
// word/document.xml.
struct Part {
    QString name;
    QByteArray data;
};
QList<Part> packageParts(const QStringList& sections, const QString& title);

// The zipped package, every part deflated.
QByteArray build(const QStringList& sections, const QString& title);

} // namespace studio_docx
