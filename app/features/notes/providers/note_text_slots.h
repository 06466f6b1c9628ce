#pragma once

#include "platform/state/notifier.h"

#include <QJsonArray>
#include <QString>
#include <optional>

// A note block as the outputs show it. Other subsystems pass it along whole and never look
// inside.
struct NoteDisplay {
    QString plainText;
    // The block's rich text as delta operations.
    QJsonArray delta;
    QString verticalAlign;
    QString horizontalAlign;

    bool operator==(const NoteDisplay&) const = default;
};

// A note slot of the preview or the live side; empty at first.
class NoteTextSlot : public Notifier<std::optional<NoteDisplay>> {
    Q_OBJECT
public:
    NoteTextSlot() = default;

    void set(std::optional<NoteDisplay> note) { setState(std::move(note)); }
};

// The note block on the outputs. Content that goes live elsewhere empties it.
extern const NotifierProvider<NoteTextSlot> liveNoteTextProvider;
// The note block in preview. Content staged to preview elsewhere empties it.
extern const NotifierProvider<NoteTextSlot> previewNoteTextProvider;
