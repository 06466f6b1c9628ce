#pragma once

#include "service/sword/osis_plain_text.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace sword {
class SWMgr;
class SWModule;
} // namespace sword

namespace service {

// One installed SWORD module as its .conf file describes it.
struct SwordModuleInfo {
    QString name; // the module's id, e.g. "engKJV2006eb"
    QString abbreviation; // "Abbreviation" of the .conf, else the id
    QString description; // "King James Version"
    QString category; // "Biblical Texts", "Lexicons / Dictionaries", ...
    QString language; // "en"
    QString versification; // "KJV", "NRSVA"; empty for modules that are no Bible
    QString sourceType; // markup of the entries: "OSIS", "ThML", "GBF", "TEI" or empty

    bool isBible() const { return category == QLatin1String("Biblical Texts"); }
};

struct SwordVerse {
    QString book; // canonical English name
    int chapter = 0;
    int verse = 0;
    QString text;
};

// Reads the SWORD modules installed on this machine (Debian's sword-text-* and
// sword-dict-* packages) through libsword. Books are named by the canonical English names
// ("1 Samuel"); only the 66 books of that canon are served, whatever else a module holds.
//
// libsword keeps a current position per module, so one library must be used from one thread
// at a time (a worker makes a library of its own); its process-wide state is guarded inside, so
// libraries on different threads may be used side by side. Every call is synchronous and cheap
// enough for a request handler.
class SwordLibrary {
public:
    // With no folder: the system's installation (/etc/sword.conf, SWORD_PATH, ~/.sword).
    // With a folder: only the modules below it (its mods.d/ and modules/). A folder without
    // modules gives an empty library, never an error.
    explicit SwordLibrary(const QString& folder = {});
    ~SwordLibrary();
    SwordLibrary(SwordLibrary&&) noexcept;
    SwordLibrary& operator=(SwordLibrary&&) noexcept;
    SwordLibrary(const SwordLibrary&) = delete;
    SwordLibrary& operator=(const SwordLibrary&) = delete;

    // The folder it was made for; empty for the system's installation. Another thread makes a
    // library of its own from it.
    const QString& folder() const { return m_folder; }

    // Every module, ordered by id.
    QList<SwordModuleInfo> modules() const;
    std::optional<SwordModuleInfo> module(const QString& name) const;
    // One entry of the module's .conf file; empty when absent.
    QString configEntry(const QString& module, const QString& key) const;

    // -- Bibles. Unknown modules, books, chapters and verses give nothing, never an error.
    int chapterCount(const QString& module, const QString& book) const;
    std::optional<QString> verse(const QString& module, const QString& book, int chapter, int verse,
        const OsisPlainTextOptions& options = {}) const;
    // The verses of one chapter that have text, by verse number.
    QMap<int, QString> chapter(const QString& module, const QString& book, int chapter,
        const OsisPlainTextOptions& options = {}) const;
    // Every verse with text, in canon order; `visit` returns false to stop early.
    void forEachVerse(const QString& module, const std::function<bool(const SwordVerse&)>& visit,
        const OsisPlainTextOptions& options = {}) const;

    // One verse as the module's markup stores it (OSIS with Strong's numbers, for one).
    std::optional<QString> rawVerse(
        const QString& module, const QString& book, int chapter, int verse) const;

    // -- Dictionaries and lexicons: the entry stored under `key` ("00430" or "430" alike for
    // numbered entries), as its markup has it. Nothing when the module lacks the key or is a
    // Bible.
    std::optional<QString> rawEntry(const QString& module, const QString& key) const;

private:
    struct BookPlace;
    sword::SWModule* findModule(const QString& name) const;
    std::optional<BookPlace> locate(sword::SWModule* module, const QString& book) const;
    QString readRaw(sword::SWModule* module, const BookPlace& place, int chapter, int verse) const;
    QString readVerse(sword::SWModule* module, const BookPlace& place, int chapter, int verse,
        const OsisPlainTextOptions& options) const;

    sword::SWMgr& manager() const;

    QString m_folder;
    mutable std::unique_ptr<sword::SWMgr> m_manager;
};

} // namespace service
