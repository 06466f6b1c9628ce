#pragma once

#include "features/bibles/services/ewb_database_file.h"
#include "features/bibles/services/ewb_decoder.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class Database;

struct EwbImportProgress {
    QString abbreviation;
    int bookIndex = 0; // 1-based position of the book row
    int totalBooks = 0;
    int versesSoFar = 0;
    friend bool operator==(const EwbImportProgress&, const EwbImportProgress&) = default;
};

struct EwbImportResult {
    QString abbreviation;
    int versesImported = 0;
    int booksSkipped = 0;
    friend bool operator==(const EwbImportResult&, const EwbImportResult&) = default;
};

// Imports EasyWorship Bible files into the Bible database as versions of source "easyworship".
// The file is read and its books decoded off the UI loop; the verses are written on the database
// worker. A book that cannot be read is skipped (and logged) while the others are imported. An
// earlier import of the same abbreviation stays until the new one is complete: the old version
// is replaced in the same transaction that writes the new one.
class EwbImporter {
public:
    using ProgressCallback = std::function<void(const EwbImportProgress&)>;
    using DatabaseOpener = std::function<QCoro::Task<Database>()>;

    // `openDatabase` stands in for the Bible database where needed; by default BiblesDb::open.
    // A book past `limits` is skipped with the limit it passed as its reason.
    explicit EwbImporter(DatabaseOpener openDatabase = {}, EwbImportLimits limits = {});

    // Throws EwbFormatError for a file without a usable header and EwbReadError for a file
    // SQLite cannot read (nothing is written in both cases); a database failure outside the
    // books reaches the caller as SqlError. `onProgress` is called on the caller's loop after
    // each usable book row.
    QCoro::Task<EwbImportResult> importFile(QString file, ProgressCallback onProgress = {});

private:
    DatabaseOpener m_openDatabase;
    EwbImportLimits m_limits;
};

// The file's header (abbreviation and name, both trimmed and non-empty), or none for anything
// that is not a readable .ewb file. Reads off the UI loop; never throws.
QCoro::Task<std::optional<EwbHeader>> peekEwbHeader(QString file);
