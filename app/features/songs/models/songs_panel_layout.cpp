#include "features/songs/models/songs_panel_layout.h"

#include <QJsonObject>
#include <algorithm>
#include <cmath>

QString songChunkAlignmentCode(SongChunkAlignment alignment)
{
    switch (alignment) {
    case SongChunkAlignment::top:
        return QStringLiteral("top");
    case SongChunkAlignment::middle:
        return QStringLiteral("middle");
    case SongChunkAlignment::lowerThirds:
        return QStringLiteral("lowerThirds");
    case SongChunkAlignment::fill:
        return QStringLiteral("fill");
    }
    return QStringLiteral("middle");
}

SongsPanelLayout SongsPanelLayout::copyWith(const Changes& changes) const
{
    SongsPanelLayout next = *this;
    if (changes.libraryExpanded)
        next.libraryExpanded = *changes.libraryExpanded;
    if (changes.libraryWidth)
        next.libraryWidth = *changes.libraryWidth;
    if (changes.detectionsRatio)
        next.detectionsRatio = *changes.detectionsRatio;
    if (changes.chunkLines)
        next.chunkLines = clampChunkLines(*changes.chunkLines);
    if (changes.chunkAlignment)
        next.chunkAlignment = *changes.chunkAlignment;
    return next;
}

OrderedJson SongsPanelLayout::toJson() const
{
    return OrderedJson::object({{QStringLiteral("libraryExpanded"), libraryExpanded},
        {QStringLiteral("libraryWidth"), libraryWidth},
        {QStringLiteral("detectionsRatio"), detectionsRatio},
        {QStringLiteral("chunkLines"), chunkLines},
        {QStringLiteral("chunkAlignment"), songChunkAlignmentCode(chunkAlignment)}});
}

int SongsPanelLayout::clampChunkLines(int lines)
{
    return std::clamp(lines, kMinChunkLines, kMaxChunkLines);
}

SongsPanelLayout SongsPanelLayout::fromJson(const QJsonValue& member)
{
    SongsPanelLayout layout;
    if (!member.isObject())
        return layout;
    const QJsonObject object = member.toObject();
    const QJsonValue lines = object.value(QStringLiteral("chunkLines"));
    if (lines.isDouble()) {
        // Range-checked before the conversion: NaN or a huge number must not reach an int.
        const double value = std::trunc(lines.toDouble());
        layout.chunkLines = std::isnan(value) ? 2
            : value < kMinChunkLines          ? kMinChunkLines
            : value > kMaxChunkLines          ? kMaxChunkLines
                                              : int(value);
    }
    const QJsonValue expanded = object.value(QStringLiteral("libraryExpanded"));
    if (expanded.isBool())
        layout.libraryExpanded = expanded.toBool();
    const QJsonValue width = object.value(QStringLiteral("libraryWidth"));
    if (width.isDouble())
        layout.libraryWidth = width.toDouble();
    const QJsonValue ratio = object.value(QStringLiteral("detectionsRatio"));
    if (ratio.isDouble())
        layout.detectionsRatio = ratio.toDouble();
    const QString alignment = object.value(QStringLiteral("chunkAlignment")).toString();
    if (alignment == QLatin1String("top"))
        layout.chunkAlignment = SongChunkAlignment::top;
    else if (alignment == QLatin1String("lowerThirds"))
        layout.chunkAlignment = SongChunkAlignment::lowerThirds;
    else if (alignment == QLatin1String("fill"))
        layout.chunkAlignment = SongChunkAlignment::fill;
    return layout;
}
