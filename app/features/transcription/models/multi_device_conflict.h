#pragma once

#include <QDateTime>
#include <QString>
#include <exception>
#include <optional>

// Thrown when a session is already running on another of the user's devices; the session
// button then offers to take it over.
class MultiDeviceConflict : public std::exception {
public:
    MultiDeviceConflict(std::optional<QString> deviceLabel, std::optional<QDateTime> startedAt)
        : deviceLabel(std::move(deviceLabel))
        , startedAt(std::move(startedAt))
    { }

    const char* what() const noexcept override
    {
        return "a transcription session is running on another device";
    }

    std::optional<QString> deviceLabel;
    std::optional<QDateTime> startedAt;
};
