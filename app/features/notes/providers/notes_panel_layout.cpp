/*
 * Reads the notes panel's layout from a JSON object and changes it one field per call, passing the
 * fields before the changed one as absent.
 */
#include "features/notes/providers/notes_panel_layout.h"

#include <cmath>

std::optional<NotesPanelLayout> NotesPanelLayoutNotifier::parse(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return NotesPanelLayout::fromJson(value.toObject());
}

void NotesPanelLayoutNotifier::toggleExpanded()
{
    setAndSave(state().copyWith(!state().listExpanded));
}

void NotesPanelLayoutNotifier::setListWidth(double width)
{
    // NaN must be refused explicitly, since its difference compares false with the threshold. With
    // 300 held, 300.4 is ignored and 300.5 is taken.
    if (!std::isfinite(width) || std::abs(width - state().listWidth) < kMinWidthChange)
        return;
    set(state().copyWith(std::nullopt, width));
}

void NotesPanelLayoutNotifier::setVerticalAlign(NoteVerticalAlign value)
{
    if (value == state().verticalAlign)
        return;
    set(state().copyWith(std::nullopt, std::nullopt, value));
}

const NotifierProvider<NotesPanelLayoutNotifier> notesPanelLayoutProvider {
    "notesPanelLayoutProvider",
    [](Ref& ref) { return std::make_unique<NotesPanelLayoutNotifier>(ref); }};
