#pragma once

#include "core/db/database.h"
#include "features/bibles/data/bibles_db.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

// Each test gets a Bible database of its own, in a temporary folder, through BiblesDb::open.
class BibleDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Database db();
    QList<QVariantList> rows(const QString& sql, const QVariantList& params = {});
    void exec(const QString& sql);
    // Inserts a version row directly; returns its id.
    qint64 addVersion(const QString& abbreviation, const QString& source,
        const QString& name = QStringLiteral("Some Bible"));
    void addVerse(
        qint64 versionId, const QString& book, int chapter, int verse, const QString& content);

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::optional<BiblesDb::Location> location;
};
