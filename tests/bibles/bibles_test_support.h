#pragma once

#include "core/db/database.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <gtest/gtest.h>

class SqlConnection;

// Collects the log lines written while it lives, from any thread (the upgrade passes log on
// the database worker).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Lines starting with `prefix`, in order.
    QStringList linesStartingWith(const QString& prefix) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    QtMessageHandler m_previous;
};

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
};

// Builds a file as an older program left it: today's schema (the columns never changed),
// stamped with `version`, written synchronously before anything opens it.
SqlConnection createFileAtVersion(const QString& path, int version);
