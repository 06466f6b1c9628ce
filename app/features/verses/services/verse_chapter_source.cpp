#include "verse_chapter_source.h"

namespace {

// Until the scripture library is wired in there are no versions, so no chapter loads.
class NoVersesSource final : public VerseChapterSource {
public:
    QCoro::Task<QList<BibleVersion>> versions() override { co_return QList<BibleVersion>(); }
    std::optional<QString> selectedVersion() override { return std::nullopt; }
    QCoro::Task<void> selectVersion(QString) override { co_return; }
    QCoro::Task<QMap<int, QString>> fetchChapter(QString, int, BibleVersion) override
    {
        co_return QMap<int, QString>();
    }
};

} // namespace

const Provider<VerseChapterSource> verseChapterSourceProvider{"verseChapterSourceProvider",
    [](Ref&) -> std::unique_ptr<VerseChapterSource> { return std::make_unique<NoVersesSource>(); }};
