/*
 * Keeps the selected version in step with the signed-in user. The constructor reads the source's
 * current user once; after that onUserChanged() reads again only when the user id differs from the
 * stored one. set() goes the other way: it changes the state first and then hands the abbreviation
 * to the source to be saved. read() turns a user into a selection for both paths and touches no
 * member.
 */
#include "selected_bible_version_notifier.h"

#include "platform/state/ref.h"

#include <QJsonValue>

const ObjectProvider<BiblePrefsSource> biblePrefsSourceProvider {
    "biblePrefsSourceProvider", [](Ref&) -> std::unique_ptr<BiblePrefsSource> {
        return std::make_unique<InMemoryBiblePrefs>();
    }};

const NotifierProvider<SelectedBibleVersionNotifier> selectedBibleVersionProvider {
    "selectedBibleVersionProvider",
    [](Ref& ref) { return std::make_unique<SelectedBibleVersionNotifier>(ref); }};

namespace {

std::optional<QString> userIdOf(const std::optional<BiblePrefsUser>& user)
{
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

} // namespace

SelectedBibleVersionNotifier::SelectedBibleVersionNotifier(Ref& ref)
    : Notifier(ref)
    , m_source(&ref.watch(biblePrefsSourceProvider))
{
    const std::optional<BiblePrefsUser> user = m_source->currentUser();
    // The baseline that onUserChanged() compares with, so it must belong to the same user the
    // state was read from.
    m_userId = userIdOf(user);
    setState(read(user));
    // Only a change of who is signed in matters: a replaced record of the same user (its own
    // save coming back, say) must not move the selection the user just made.
    connect(m_source, &BiblePrefsSource::userChanged, this,
        &SelectedBibleVersionNotifier::onUserChanged);
}

void SelectedBibleVersionNotifier::onUserChanged()
{
    const std::optional<BiblePrefsUser> user = m_source->currentUser();
    const std::optional<QString> id = userIdOf(user);
    // Comparing the optionals covers signing in and out as well: an absent id equals only another
    // absent id.
    if (id == m_userId)
        return;
    m_userId = id;
    setState(read(user));
}

QCoro::Task<void> SelectedBibleVersionNotifier::set(QString abbreviation)
{
    if (state() == abbreviation)
        co_return;
    setState(abbreviation);
    m_source->scheduleSelectedVersion(abbreviation);
}

std::optional<QString> SelectedBibleVersionNotifier::read(const std::optional<BiblePrefsUser>& user)
{
    if (!user)
        return std::nullopt;
    const QString fallback = QStringLiteral("KJV");
    if (!user->preferences)
        return fallback;
    const QJsonValue context = user->preferences->value(QLatin1String("verseContext"));
    if (!context.isObject())
        return fallback;
    const QJsonValue selected = context.toObject().value(QLatin1String("selectedVersion"));
    if (!selected.isString())
        return fallback;
    // Only the returned value is mapped; nothing is written back to the preferences here.
    if (selected.toString() == QLatin1String("KJVS"))
        return fallback;
    return selected.toString();
}
