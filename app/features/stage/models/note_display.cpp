/*
 * Reads and writes two JSON shapes, a note block on its way to a display and the layout of the
 * notes panel. Both store their alignments as names, through the same name functions and the same
 * keys. They differ in strictness: a note block with text or delta of the wrong kind throws, while
 * the layout falls back to its default for each member it cannot use. Unknown alignment names
 * never throw in either.
 */
#include "features/stage/models/note_display.h"

#include <cmath>
#include <stdexcept>

namespace {
const QString kPlainText = QStringLiteral("plainText");
const QString kDelta = QStringLiteral("delta");
const QString kVerticalAlign = QStringLiteral("verticalAlign");
const QString kHorizontalAlign = QStringLiteral("horizontalAlign");
const QString kListExpanded = QStringLiteral("listExpanded");
const QString kListWidth = QStringLiteral("listWidth");
} // namespace

QString noteVerticalAlignName(NoteVerticalAlign value)
{
    switch (value) {
    case NoteVerticalAlign::top:
        return QStringLiteral("top");
    case NoteVerticalAlign::middle:
        return QStringLiteral("middle");
    case NoteVerticalAlign::lowerThirds:
        return QStringLiteral("lowerThirds");
    case NoteVerticalAlign::fill:
        return QStringLiteral("fill");
    }
    // Reached only by a number outside the enum, for instance after a cast; it gives the same
    // middle that the readers fall back to.
    return QStringLiteral("middle");
}

QString noteHorizontalAlignName(NoteHorizontalAlign value)
{
    switch (value) {
    case NoteHorizontalAlign::left:
        return QStringLiteral("left");
    case NoteHorizontalAlign::center:
        return QStringLiteral("center");
    case NoteHorizontalAlign::right:
        return QStringLiteral("right");
    }
    return QStringLiteral("left");
}

std::optional<NoteVerticalAlign> noteVerticalAlignFromName(const QString& name)
{
    // Looks the name up by writing each value's name and comparing, case included, so "Top" gives
    // none. A new enum value must join this list or its name cannot be read.
    for (NoteVerticalAlign value : {NoteVerticalAlign::top, NoteVerticalAlign::middle,
             NoteVerticalAlign::lowerThirds, NoteVerticalAlign::fill}) {
        if (name == noteVerticalAlignName(value))
            return value;
    }
    return std::nullopt;
}

std::optional<NoteHorizontalAlign> noteHorizontalAlignFromName(const QString& name)
{
    for (NoteHorizontalAlign value :
        {NoteHorizontalAlign::left, NoteHorizontalAlign::center, NoteHorizontalAlign::right}) {
        if (name == noteHorizontalAlignName(value))
            return value;
    }
    return std::nullopt;
}

QJsonObject NoteDisplay::toJson() const
{
    return {
        {kPlainText, plainText},
        {kDelta, delta},
        {kVerticalAlign, noteVerticalAlignName(verticalAlign)},
        {kHorizontalAlign, noteHorizontalAlignName(horizontalAlign)},
    };
}

NoteDisplay NoteDisplay::fromJson(const QJsonObject& json)
{
    NoteDisplay display;
    // A missing key gives an undefined value, which is let through like null and leaves the text
    // empty; a number or object throws.
    const QJsonValue text = json.value(kPlainText);
    if (text.isString())
        display.plainText = text.toString();
    else if (!text.isUndefined() && !text.isNull())
        throw std::invalid_argument("a note display's \"plainText\" is not a text");
    const QJsonValue delta = json.value(kDelta);
    if (delta.isArray())
        display.delta = delta.toArray();
    else if (!delta.isUndefined() && !delta.isNull())
        throw std::invalid_argument("a note display's \"delta\" is not a list");
    // toString gives an empty string for a missing or non-text member; that matches no name, so
    // the fallback applies and nothing throws.
    display.verticalAlign = noteVerticalAlignFromName(json.value(kVerticalAlign).toString())
                                .value_or(NoteVerticalAlign::middle);
    display.horizontalAlign = noteHorizontalAlignFromName(json.value(kHorizontalAlign).toString())
                                  .value_or(NoteHorizontalAlign::left);
    return display;
}

NotesPanelLayout NotesPanelLayout::fromJson(const std::optional<QJsonObject>& json)
{
    NotesPanelLayout layout;
    if (!json)
        return layout;
    // The type is checked first so that a member of another kind, such as the text "true", leaves
    // the default true in place.
    const QJsonValue expanded = json->value(kListExpanded);
    if (expanded.isBool())
        layout.listExpanded = expanded.toBool();
    const QJsonValue width = json->value(kListWidth);
    // A whole number such as 250 also counts as a double here. Only the kind and finiteness are
    // checked, so a zero or negative width is kept as read.
    if (width.isDouble() && std::isfinite(width.toDouble()))
        layout.listWidth = width.toDouble();
    layout.verticalAlign = noteVerticalAlignFromName(json->value(kVerticalAlign).toString())
                               .value_or(NoteVerticalAlign::middle);
    layout.horizontalAlign = noteHorizontalAlignFromName(json->value(kHorizontalAlign).toString())
                                 .value_or(NoteHorizontalAlign::left);
    return layout;
}

OrderedJson NotesPanelLayout::toJson() const
{
    return OrderedJson::object({
        {kListExpanded, listExpanded},
        {kListWidth, listWidth},
        {kVerticalAlign, noteVerticalAlignName(verticalAlign)},
        {kHorizontalAlign, noteHorizontalAlignName(horizontalAlign)},
    });
}

NotesPanelLayout NotesPanelLayout::copyWith(std::optional<bool> listExpanded,
    std::optional<double> listWidth, std::optional<NoteVerticalAlign> verticalAlign) const
{
    // The parameters hide the members of the same names, so the members are reached through the
    // copy. An argument of false or 0 is still a given value and is applied; only an empty
    // optional keeps the old one.
    NotesPanelLayout copy = *this;
    if (listExpanded)
        copy.listExpanded = *listExpanded;
    if (listWidth)
        copy.listWidth = *listWidth;
    if (verticalAlign)
        copy.verticalAlign = *verticalAlign;
    return copy;
}
