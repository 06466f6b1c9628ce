#include "service/sword/sword_library.h"

#include "scripture/book_tables.h"

#include <QMutexLocker>
#include <QRecursiveMutex>
#include <algorithm>
#include <localemgr.h>
#include <mutex>
#include <swlog.h>
#include <swmgr.h>
#include <swmodule.h>
#include <versekey.h>
#include <versificationmgr.h>

namespace service {
namespace {

QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

bool isAllDigits(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

// Dictionary modules pad numeric keys ("00430" for "430") and SWORD lands on the nearest
// entry when a key is missing, so a hit is judged here, not by the positioning.
bool sameEntryKey(const QString& found, const QString& wanted)
{
    if (found.compare(wanted, Qt::CaseInsensitive) == 0)
        return true;
    return isAllDigits(found) && isAllDigits(wanted) && found.toULongLong() == wanted.toULongLong();
}

// libsword keeps process-wide state behind every library (its file manager's pool of open files,
// locales, versification tables), so no two threads may be inside it at once. Held per call
// only: a long walk over a text lets other threads in between two verses.
QRecursiveMutex& swordMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

using SwordLock = QMutexLocker<QRecursiveMutex>;

// The first module libsword makes loads every translation of the book names it ships (some
// ninety locale files, over 20 MB once read), for references typed in other languages. The
// service finds books by their OSIS ids and verses by number, never by a typed name, so its
// locale manager holds only libsword's built-in English locale.
void useBuiltInLocaleOnly()
{
    struct Locales : sword::LocaleMgr {
        static bool made() { return systemLocaleMgr != nullptr; }
    };
    static std::once_flag once;
    std::call_once(once, [] {
        // Another part of the process already holds locales of its own: they stay.
        if (Locales::made())
            return;
        // Given a folder, the manager reads no system configuration; an empty one holds no
        // locale files. The built-in locale is added as it becomes the process's manager.
        sword::LocaleMgr::setSystemLocaleMgr(new sword::LocaleMgr(""));
    });
}

} // namespace

struct SwordLibrary::BookPlace {
    const sword::VersificationMgr::Book* book = nullptr;
    QByteArray versification;
    char testament = 0;
    char bookInTestament = 0;
};

SwordLibrary::SwordLibrary(const QString& folder)
    : m_folder(folder)
{ }

sword::SWMgr& SwordLibrary::manager() const
{
    // Loading reads every module's configuration: done on first use, not when the service
    // starts.
    if (!m_manager) {
        // libsword writes its own notices to stderr; only real errors are worth seeing.
        sword::SWLog::getSystemLog()->setLogLevel(sword::SWLog::LOG_ERROR);
        useBuiltInLocaleOnly();
        if (m_folder.isEmpty()) {
            m_manager = std::make_unique<sword::SWMgr>();
        } else {
            const QByteArray path = m_folder.toLocal8Bit();
            m_manager = std::make_unique<sword::SWMgr>(
                path.constData(), true, nullptr, false, /*augmentHome=*/false);
        }
    }
    return *m_manager;
}

SwordLibrary::~SwordLibrary()
{
    SwordLock lock(&swordMutex());
    m_manager.reset();
}

SwordLibrary::SwordLibrary(SwordLibrary&&) noexcept = default;
SwordLibrary& SwordLibrary::operator=(SwordLibrary&&) noexcept = default;

QList<SwordModuleInfo> SwordLibrary::modules() const
{
    SwordLock lock(&swordMutex());
    QList<SwordModuleInfo> out;
    for (const auto& [name, module] : manager().getModules()) {
        if (auto info = this->module(fromUtf8(name.c_str())))
            out.append(*info);
    }
    std::sort(out.begin(), out.end(),
        [](const SwordModuleInfo& a, const SwordModuleInfo& b) { return a.name < b.name; });
    return out;
}

std::optional<SwordModuleInfo> SwordLibrary::module(const QString& name) const
{
    SwordLock lock(&swordMutex());
    sword::SWModule* module = findModule(name);
    if (!module)
        return std::nullopt;
    SwordModuleInfo info;
    info.name = fromUtf8(module->getName());
    info.abbreviation = fromUtf8(module->getConfigEntry("Abbreviation"));
    if (info.abbreviation.isEmpty())
        info.abbreviation = info.name;
    info.description = fromUtf8(module->getDescription());
    info.category = fromUtf8(module->getType());
    info.language = fromUtf8(module->getLanguage());
    info.sourceType = fromUtf8(module->getConfigEntry("SourceType"));
    if (info.isBible()) {
        info.versification = fromUtf8(module->getConfigEntry("Versification"));
        if (info.versification.isEmpty())
            info.versification = QStringLiteral("KJV");
    }
    return info;
}

QString SwordLibrary::configEntry(const QString& module, const QString& key) const
{
    SwordLock lock(&swordMutex());
    sword::SWModule* found = findModule(module);
    return found ? fromUtf8(found->getConfigEntry(key.toUtf8().constData())) : QString();
}

sword::SWModule* SwordLibrary::findModule(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    return manager().getModule(name.toUtf8().constData());
}

std::optional<SwordLibrary::BookPlace> SwordLibrary::locate(
    sword::SWModule* module, const QString& book) const
{
    if (!module || QLatin1String(module->getType()) != QLatin1String("Biblical Texts"))
        return std::nullopt;
    const QString osisId = osisBookId(book);
    if (osisId.isEmpty())
        return std::nullopt;
    QByteArray versification = module->getConfigEntry("Versification");
    if (versification.isEmpty())
        versification = "KJV";
    const auto* system
        = sword::VersificationMgr::getSystemVersificationMgr()->getVersificationSystem(
            versification.constData());
    if (!system)
        return std::nullopt;
    // libsword numbers books from 1 here, while getBook() counts from 0.
    const int number = system->getBookNumberByOSISName(osisId.toLatin1().constData());
    if (number < 1 || number > system->getBookCount())
        return std::nullopt;
    BookPlace place;
    place.book = system->getBook(number - 1);
    if (!place.book)
        return std::nullopt;
    place.versification = versification;
    const int otBooks = system->getBMAX()[0];
    if (number <= otBooks) {
        place.testament = 1;
        place.bookInTestament = static_cast<char>(number);
    } else {
        place.testament = 2;
        place.bookInTestament = static_cast<char>(number - otBooks);
    }
    return place;
}

QString SwordLibrary::readRaw(
    sword::SWModule* module, const BookPlace& place, int chapter, int verse) const
{
    sword::VerseKey key;
    key.setVersificationSystem(place.versification.constData());
    key.setAutoNormalize(false);
    key.setIntros(false);
    key.setTestament(place.testament);
    key.setBook(place.bookInTestament);
    key.setChapter(chapter);
    key.setVerse(verse);
    module->setKey(key);
    if (module->popError())
        return {};
    return fromUtf8(module->getRawEntry());
}

QString SwordLibrary::readVerse(sword::SWModule* module, const BookPlace& place, int chapter,
    int verse, const OsisPlainTextOptions& options) const
{
    SwordLock lock(&swordMutex());
    const QString raw = readRaw(module, place, chapter, verse);
    if (raw.isEmpty())
        return {};
    if (QLatin1String(module->getConfigEntry("SourceType")) == QLatin1String("OSIS"))
        return osisToPlainText(raw, options);
    // Other markups are rare among Bibles; libsword's own stripping does for them.
    return fromUtf8(module->stripText()).simplified();
}

int SwordLibrary::chapterCount(const QString& module, const QString& book) const
{
    SwordLock lock(&swordMutex());
    const auto place = locate(findModule(module), book);
    return place ? place->book->getChapterMax() : 0;
}

std::optional<QString> SwordLibrary::verse(const QString& module, const QString& book, int chapter,
    int verse, const OsisPlainTextOptions& options) const
{
    sword::SWModule* found = findModule(module);
    const auto place = locate(found, book);
    if (!place || chapter < 1 || chapter > place->book->getChapterMax() || verse < 1
        || verse > place->book->getVerseMax(chapter))
        return std::nullopt;
    QString text = readVerse(found, *place, chapter, verse, options);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QMap<int, QString> SwordLibrary::chapter(const QString& module, const QString& book, int chapter,
    const OsisPlainTextOptions& options) const
{
    QMap<int, QString> verses;
    SwordLock lock(&swordMutex());
    sword::SWModule* found = findModule(module);
    const auto place = locate(found, book);
    if (!place || chapter < 1 || chapter > place->book->getChapterMax())
        return verses;
    const int verseCount = place->book->getVerseMax(chapter);
    for (int v = 1; v <= verseCount; ++v) {
        QString text = readVerse(found, *place, chapter, v, options);
        if (!text.isEmpty())
            verses.insert(v, std::move(text));
    }
    return verses;
}

void SwordLibrary::forEachVerse(const QString& module,
    const std::function<bool(const SwordVerse&)>& visit, const OsisPlainTextOptions& options) const
{
    SwordLock lock(&swordMutex());
    sword::SWModule* found = findModule(module);
    for (const QString& book : bibleBooks) {
        const auto place = locate(found, book);
        if (!place)
            continue;
        for (int c = 1; c <= place->book->getChapterMax(); ++c) {
            const int verseCount = place->book->getVerseMax(c);
            for (int v = 1; v <= verseCount; ++v) {
                SwordVerse verse {book, c, v, readVerse(found, *place, c, v, options)};
                if (verse.text.isEmpty())
                    continue;
                lock.unlock();
                const bool more = visit(verse);
                lock.relock();
                if (!more)
                    return;
            }
        }
    }
}

std::optional<QString> SwordLibrary::rawVerse(
    const QString& module, const QString& book, int chapter, int verse) const
{
    SwordLock lock(&swordMutex());
    sword::SWModule* found = findModule(module);
    const auto place = locate(found, book);
    if (!place || chapter < 1 || chapter > place->book->getChapterMax() || verse < 1
        || verse > place->book->getVerseMax(chapter))
        return std::nullopt;
    QString raw = readRaw(found, *place, chapter, verse);
    if (raw.isEmpty())
        return std::nullopt;
    return raw;
}

std::optional<QString> SwordLibrary::rawEntry(const QString& module, const QString& key) const
{
    SwordLock lock(&swordMutex());
    sword::SWModule* found = findModule(module);
    if (!found || key.isEmpty()
        || QLatin1String(found->getType()) == QLatin1String("Biblical Texts"))
        return std::nullopt;
    found->setKey(key.toUtf8().constData());
    if (found->popError())
        return std::nullopt;
    // Compressed dictionaries (zLD) settle their key only once the entry is read.
    QString raw = fromUtf8(found->getRawEntry());
    if (!sameEntryKey(fromUtf8(found->getKeyText()), key))
        return std::nullopt;
    if (raw.isEmpty())
        return std::nullopt;
    return raw;
}

} // namespace service
