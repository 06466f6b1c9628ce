/*
 * Holds the microphone choice as a plain value that is replaced rather than edited: copyWith takes
 * a set of changes and returns a new state, and the member-wise comparison tells whether anything
 * differs.
 */
#pragma once

#include "features/transcription/services/mic_recorder.h"

#include <QList>
#include <QString>
#include <optional>

// Which microphone feeds the transcription: the system default or one named input.
struct MicSelectorState {
    QList<InputDevice> devices; // of the latest successful listing
    bool useDefault = true;
    std::optional<InputDevice> selected; // absent whenever useDefault is true
    bool permissionDenied = false; // the very first listing failed
    std::optional<QString> lastUnplugMessage;

    // An absent member means "leave as it is", so it cannot also mean "set to none"; the two clear
    // flags do that for the optional members.
    struct Changes {
        std::optional<QList<InputDevice>> devices = std::nullopt;
        std::optional<bool> useDefault = std::nullopt;
        std::optional<InputDevice> selected = std::nullopt;
        std::optional<bool> permissionDenied = std::nullopt;
        std::optional<QString> lastUnplugMessage = std::nullopt;
        bool clearSelected = false;
        bool clearMessage = false;
    };
    MicSelectorState copyWith(const Changes& changes) const
    {
        MicSelectorState next = *this;
        if (changes.devices)
            next.devices = *changes.devices;
        // This does not touch `selected`: a change to the default input has to pass clearSelected
        // as well to keep the two in step.
        if (changes.useDefault)
            next.useDefault = *changes.useDefault;
        if (changes.selected)
            next.selected = changes.selected;
        // Runs after the assignment, so clearing wins when both are given.
        if (changes.clearSelected)
            next.selected.reset();
        if (changes.permissionDenied)
            next.permissionDenied = *changes.permissionDenied;
        if (changes.lastUnplugMessage)
            next.lastUnplugMessage = changes.lastUnplugMessage;
        if (changes.clearMessage)
            next.lastUnplugMessage.reset();
        return next;
    }

    bool operator==(const MicSelectorState&) const = default;
};
