#pragma once

#include "core/db/database.h"
#include "features/bibles/data/bibles_db.h"
#include "support/log_capture.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

class SqlConnection;

// Each test gets its own bibles.db in a temporary folder and no seed marker.
class BiblesDbTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens through BiblesDb (the process-wide open).
    Database openDb();
    // A version row written directly; returns its id.
    qint64 addVersion(const QString& abbreviation,
        const QString& source = QStringLiteral("easyworship"),
        const QString& name = QStringLiteral("Some Version"), int year = 2000);
    void addVerse(
        qint64 versionId, const QString& book, int chapter, int verse, const QString& text);

    QTemporaryDir dir;
    QString path;
    std::optional<BiblesDb::Location> location;
};

// Builds a file as an older program left it: today's schema (the columns never changed),
// stamped with `version`, written synchronously before anything opens it.
SqlConnection createFileAtVersion(const QString& path, int version);
