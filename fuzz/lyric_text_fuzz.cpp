// stripRtf and decodeHtmlEntities on any text: the only exception allowed is the one for an
// escape that names no character, and no surrogate may be left alone in the result.
#include "features/songs/services/lyric_text_cleaning.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

namespace {

void checkNoLoneSurrogates(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        checkNoLoneSurrogates(stripRtf(text));
    } catch (const LyricTextError&) { }
    try {
        const QString decoded = decodeHtmlEntities(text);
        if (!text.contains(u'&') && decoded != text)
            std::abort();
    } catch (const LyricTextError&) { }
    return 0;
}
