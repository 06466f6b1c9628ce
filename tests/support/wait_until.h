#pragma once

#include <functional>

// Runs the event loop until `done` holds, sleeping only while no event is due; false after
// timeoutMs.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
