#pragma once

#include <QStringView>

namespace service {

// One tag of an OSIS verse entry, read from what stands between its angle brackets.
struct OsisTag {
    QStringView name;
    QStringView body; // everything between the brackets, name and attributes
    bool closing = false;
    bool selfClosing = false;
};

OsisTag readOsisTag(QStringView inner);

// Elements whose whole content is not part of the reading text (notes, headings, speaker
// labels, variant readings).
bool isLeftOutElement(QStringView name);

} // namespace service
