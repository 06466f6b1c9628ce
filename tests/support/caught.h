#pragma once

#include <optional>

// The exception of type E that `run` throws, nothing when it returns; other exceptions pass on.
template<typename E, typename F> std::optional<E> caught(F&& run)
{
    try {
        run();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}
