#pragma once

#include <QString>

// The verse last put on the clipboard by a copy button. Pasting into a note compares the
// clipboard with clipText to decide whether to paste the formatted verse.
struct CopiedVerse {
    // Exactly the text that went to the clipboard.
    QString clipText;
    // The verse's display reference, such as "John 3:16 (KJV)".
    QString reference;
    // The verse text as stored, translator brackets included.
    QString text;

    bool operator==(const CopiedVerse&) const = default;
};
