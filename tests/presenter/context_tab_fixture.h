#pragma once

#include "features/verses/models/passage_match.h"
#include "presenter_test_fixture.h"
#include "staging_fixture.h"

#include <QHash>
#include <functional>

class ContextPanel;
class ContextPassageSearchInput;
class QLineEdit;
class VerseListView;

// The Verse Context tab on its own in a window, over the console's scripted service. Besides
// the user routes the service answers the passage look-ups from `ftsMatches`/`serverMatches`
// (by query), Strong's entries from `entries` (by number; a status instead of a body when the
// number is in `entryStatus`) and chapter tags from `tags` (by "Book/chapter"). The scripture
// library holds KJV and WEB with John 3, Romans 1, Romans 8 and Genesis 1 in both.
class ContextTabTest : public PresenterTest {
protected:
    ContextTabTest();
    ~ContextTabTest() override;

    ContextPanel& openPanel(int width = 1200, int height = 700);
    void closePanel();

    FakeChapterSource& source();
    TestableVersesController& verses();
    const VersesState& versesState() { return verses().state(); }
    void load(const QString& book, int chapter);

    ContextPassageSearchInput& searchInput();
    QLineEdit& field();
    VerseListView& list();
    void type(const QString& text);
    // Lets the loop run a few turns (chapter loads from the fake library finish at once).
    void settle();
    qsizetype requestsTo(const QByteArray& path) const;

    QHash<QString, QList<PassageMatch>> ftsMatches;
    QHash<QString, QList<PassageMatch>> serverMatches;
    QHash<QString, QByteArray> entries;
    QHash<QString, int> entryStatus;
    QHash<QString, QByteArray> tags;
    ContextPanel* panel = nullptr;
};

PassageMatch passageMatch(const QString& book, int chapter, int start, int end, int score = 10);
