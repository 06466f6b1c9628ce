#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace service {

class SwordLibrary;

// One entry of Strong's Hebrew or Greek dictionary as the service sends it. The dictionaries
// give the word, its transliteration and pronunciation, and one definition that holds the
// derivation, the meaning and (after ":--" or ": -") how the King James Version renders it.
struct LexiconEntry {
    QString id; // "H430", "G26"
    QString lemma;
    std::optional<QString> transliteration;
    std::optional<QString> pronunciation;
    QString definition; // the meaning alone
    std::optional<QString> derivation;
    std::optional<QString> kjvUsage;
    QString fullDefinition; // the whole definition as plain text
    QString definitionHtml; // the whole definition with its emphasis, as HTML
    QStringList crossRefs; // the numbers it refers to ("G25")
};

// Reads one dictionary entry in the TEI markup of the SWORD Strong's modules. Pure.
std::optional<LexiconEntry> parseLexiconEntry(const QString& id, QStringView tei);

// Strong's dictionaries installed as SWORD modules (Debian's sword-dict-strongs-hebrew and
// sword-dict-strongs-greek).
class StrongsLexicon {
public:
    static constexpr auto kHebrewModule = "StrongsHebrew";
    static constexpr auto kGreekModule = "StrongsGreek";

    explicit StrongsLexicon(const SwordLibrary& library)
        : m_library(&library)
    { }

    bool isInstalled() const;
    // Nothing for an id that is not a Strong's number or has no entry.
    std::optional<LexiconEntry> entry(QStringView strongsId) const;

private:
    const SwordLibrary* m_library;
};

} // namespace service
