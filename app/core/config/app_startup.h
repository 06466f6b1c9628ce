#pragma once

#include "core/json/ordered_json.h"

#include <QString>
#include <optional>

// The pieces of start-up that are logic: the record of an error nobody caught, the three hooks
// that produce it, and the clamp of the interface's text scale. orlinde_app_main runs them in
// order.
namespace AppStartup {

// Which hook caught an error; each names its hook.
inline constexpr auto kZoneSource
    = "async-zone"; // a task started with launch() or the start-up body
inline constexpr auto kFrameworkSource = "ui-framework"; // a widget's event, paint or callback
inline constexpr auto kDispatcherSource
    = "platform-dispatcher"; // a call arriving from the executable

inline constexpr int kErrorTextLimit = 500;
inline constexpr int kStackLineLimit = 20;

// The metadata of an "uncaught_exception" record: source, the error's first 500 characters and
// the first 20 lines of the stack ("" without one).
OrderedJson::Object uncaughtErrorMetadata(
    const QString& source, const QString& error, const std::optional<QString>& stack);

// Queues the record with the telemetry queue of the application's container; does nothing
// before that container exists, and never fails.
void safeLogUncaught(
    const QString& source, const QString& error, const std::optional<QString>& stack);

// Errors that escape a task started with launch() go to the zone's source from now on.
void installZoneHook();
// What an event handler, slot or paint throws ends at the application's event dispatch, which
// hands it here (UncaughtErrors) from installFrameworkHook() on. Before that it is only printed.
void installFrameworkHook();
void reportFrameworkError(const QString& error, const std::optional<QString>& stack = std::nullopt);
// Calls from the executable that fail with nobody to answer hand their error here; true means
// it was handled and must not end the program.
void installDispatcherHook();
bool reportDispatcherError(
    const QString& error, const std::optional<QString>& stack = std::nullopt);

// The interface may grow with the system's text size, but only so far.
inline constexpr double kMinTextScale = 1.0;
inline constexpr double kMaxTextScale = 1.3;
double clampTextScale(double scale);
// Linux has no text-size setting of its own: the platform's default font against the usual
// 10 pt stands in for it (1.0 when there is no font to ask).
double systemTextScale();

// The program's version for the platform to report: the build's own version (with its build
// number) when the executable set none.
void ensureApplicationVersion();

} // namespace AppStartup
