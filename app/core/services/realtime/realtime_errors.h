#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

// The realtime client was used in a state that does not allow the call (closed), or the
// service answered in a way it cannot use.
class RealtimeStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A wait of the realtime client ran out; what() names the wait, duration() its length.
class RealtimeTimeoutError : public std::runtime_error {
public:
    RealtimeTimeoutError(const std::string& what, std::chrono::milliseconds duration)
        : std::runtime_error(what)
        , m_duration(duration)
    { }
    std::chrono::milliseconds duration() const { return m_duration; }

private:
    std::chrono::milliseconds m_duration;
};
