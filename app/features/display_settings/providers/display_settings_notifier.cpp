/*
 * Keeps the display settings of the signed-in user and passes local edits on to the writer. Each
 * build starts from the user's document through fromDocument. After that update and applyRemote
 * both replace the state, but of the two only update asks for a save.
 */
#include "display_settings_notifier.h"

#include "core/providers/error_reporting_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "platform/state/ref.h"

#include <QDebug>
#include <QScopeGuard>
#include <utility>

namespace {

DisplaySettings initialSettings(Ref& ref)
{
    // Watching ties this holder to the sign-in state, so the user that a save reply puts there
    // rebuilds it as well.
    const AuthState auth = ref.watchState(authNotifierProvider);
    return DisplaySettingsNotifier::fromDocument(
        auth.user ? auth.user->displaySettings : std::nullopt);
}

} // namespace

DisplaySettingsNotifier::DisplaySettingsNotifier(Ref& ref)
    : Notifier(ref, initialSettings(ref))
    , m_writer(ref.watch(displaySettingsWriterProvider))
{ }

DisplaySettings DisplaySettingsNotifier::fromDocument(const std::optional<QJsonObject>& document)
{
    if (!document)
        return DisplaySettings();
    const QJsonValue verses = document->value(u"verses");
    if (!verses.isObject())
        return DisplaySettings();
    try {
        return DisplaySettings::fromJson(verses.toObject());
    } catch (...) {
        qDebug().noquote() << "Display settings parse failed, using defaults: "
                + errorText(std::current_exception());
        return DisplaySettings();
    }
}

void DisplaySettingsNotifier::update(const DisplaySettings& settings)
{
    // The writer is handed no settings: it reads this state when it builds the document after its
    // wait, so several quick updates go out as one save with the last value.
    setState(settings);
    m_writer.schedule();
}

void DisplaySettingsNotifier::applyRemote(const DisplaySettings& settings)
{
    // The earlier flag is put back instead of false, so a nested call does not clear it for the
    // outer one, and the guard does this even when setState throws.
    const bool outer = std::exchange(m_applyingRemote, true);
    const auto lower = qScopeGuard([this, outer] { m_applyingRemote = outer; });
    setState(settings);
}

QCoro::Task<void> DisplaySettingsNotifier::flushNow()
{
    // The save's reply rebuilds this holder: nothing of it is touched after the wait.
    auto save = m_writer.flushNow();
    co_await std::move(save);
}

const NotifierProvider<DisplaySettingsNotifier> displaySettingsNotifierProvider {
    "displaySettingsNotifierProvider",
    [](Ref& ref) { return std::make_unique<DisplaySettingsNotifier>(ref); }};
