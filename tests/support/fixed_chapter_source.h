#pragma once

#include "features/verses/services/verse_chapter_source.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

// One bundled KJV whose every chapter holds the same verses: enough for tests that send a verse
// through the program and look at where it arrives.
class FixedChapterSource final : public VerseChapterSource {
public:
    explicit FixedChapterSource(QMap<int, QString> verses)
        : m_verses(std::move(verses))
    { }

    QCoro::Task<QList<BibleVersion>> versions() override
    {
        BibleVersion kjv;
        kjv.abbreviation = QStringLiteral("KJV");
        kjv.source = BibleVersionSource::bundled;
        co_return QList<BibleVersion> {kjv};
    }
    std::optional<QString> selectedVersion() override { return QStringLiteral("KJV"); }
    QCoro::Task<void> selectVersion(QString) override { co_return; }
    QCoro::Task<QMap<int, QString>> fetchChapter(QString, int, BibleVersion) override
    {
        co_return m_verses;
    }

private:
    QMap<int, QString> m_verses;
};
