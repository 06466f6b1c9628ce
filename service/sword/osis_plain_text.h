#pragma once

#include <QString>
#include <QStringView>

namespace service {

struct OsisPlainTextOptions {
    // Words the translators added (<transChange type="added">) wrapped in [square brackets],
    // the way printed Bibles set them in italics.
    bool bracketAddedWords = true;
};

// The reading text of one OSIS verse entry as a SWORD module stores it: no Strong's numbers,
// morphology, notes, headings or other markup; entities decoded; white space collapsed. Pure.
//
// Left out entirely: notes, titles (headings and psalm superscriptions), speaker labels and
// variant readings. Paragraph signs (¶) and stray USFM markers ("\nd ") that some modules
// leaked into their text go too. Where something left out or a line break sat between two
// words without a blank, a blank takes its place.
QString osisToPlainText(QStringView osis, const OsisPlainTextOptions& options = {});

} // namespace service
