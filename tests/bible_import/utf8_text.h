#pragma once

#include <QString>

// Book names and verse text with accents and curly quotes, written in the tests as UTF-8 escapes.
inline QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
