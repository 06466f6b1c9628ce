#pragma once

#include "core/json/ordered_json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Where a note block sits on the display: top at the top, lowerThirds at the bottom, middle and
// fill in the centre.
enum class NoteVerticalAlign { top, middle, lowerThirds, fill };
enum class NoteHorizontalAlign { left, center, right };

QString noteVerticalAlignName(NoteVerticalAlign value);
QString noteHorizontalAlignName(NoteHorizontalAlign value);
// Exact names only.
std::optional<NoteVerticalAlign> noteVerticalAlignFromName(const QString& name);
std::optional<NoteHorizontalAlign> noteHorizontalAlignFromName(const QString& name);

// One note block (or, in the editor's All preview, the whole note) on its way to a display: the
// preview monitor, the outputs and the user's other devices.
struct NoteDisplay {
    // What the display fits its font size to, and draws alone when the delta is empty or
    // cannot be read.
    QString plainText;
    // The block's slice of the note's delta.
    QJsonArray delta;
    NoteVerticalAlign verticalAlign = NoteVerticalAlign::middle;
    // Carried along for followers; the display aligns lines by the "align" inside the delta.
    NoteHorizontalAlign horizontalAlign = NoteHorizontalAlign::left;

    QJsonObject toJson() const;
    // Absent or null text and delta read as empty, unknown alignment names as middle and left;
    // a "plainText" that is not a text or a "delta" that is not a list throws
    // std::invalid_argument.
    static NoteDisplay fromJson(const QJsonObject& json);

    bool operator==(const NoteDisplay&) const = default;
};

// The notes panel's layout, kept in the "notes" member of the user's preferences document.
struct NotesPanelLayout {
    static constexpr double kDefaultListWidth = 220;

    bool listExpanded = true;
    // As last set by the operator; the panel clamps what it uses.
    double listWidth = kDefaultListWidth;
    NoteVerticalAlign verticalAlign = NoteVerticalAlign::middle;
    NoteHorizontalAlign horizontalAlign = NoteHorizontalAlign::left;

    // No object gives the defaults; a member of another type than the program writes reads as
    // absent.
    static NotesPanelLayout fromJson(const std::optional<QJsonObject>& json);
    // In this member order, the width always as a real number ("250.0").
    OrderedJson toJson() const;

    // Absent arguments keep their values; the horizontal alignment is always kept.
    NotesPanelLayout copyWith(std::optional<bool> listExpanded = std::nullopt,
        std::optional<double> listWidth = std::nullopt,
        std::optional<NoteVerticalAlign> verticalAlign = std::nullopt) const;

    bool operator==(const NotesPanelLayout&) const = default;
};
