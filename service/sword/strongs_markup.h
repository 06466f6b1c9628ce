#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace service {

// One piece of a verse's reading text as the Strong's overlay needs it, in reading order: a
// word or phrase the translators tagged with a Strong's number, or the untagged text between
// two of them (strongsId empty), which keeps later tags from landing inside it.
struct StrongsWord {
    QString englishWord;
    QString strongsId; // "H430", "G26"; empty for untagged text
};

// The tagged and untagged pieces of one OSIS verse entry (<w lemma="strong:H0430">God</w>).
// Words of left-out elements (notes, psalm titles) are not part of the reading text and are
// skipped; untagged pieces lose the punctuation at their edges and are dropped when nothing
// else is left. Pure.
QList<StrongsWord> strongsWords(QStringView osis);

// "H0430", "h430" and "H430" alike become "H430"; nothing for anything that is not a Hebrew or
// Greek Strong's number of at most five digits.
std::optional<QString> normaliseStrongsId(QStringView id);

} // namespace service
