#include "theme_mode_notifier.h"

#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "platform/state/ref.h"

namespace {

ThemeMode initialMode(Ref& ref)
{
    const AuthState auth = ref.watchState(authNotifierProvider);
    return ThemeModeNotifier::fromDocument(auth.user ? auth.user->displaySettings : std::nullopt);
}

} // namespace

ThemeModeNotifier::ThemeModeNotifier(Ref& ref)
    : Notifier(ref, initialMode(ref))
    , m_writer(ref.watch(displaySettingsWriterProvider))
{ }

ThemeMode ThemeModeNotifier::fromDocument(const std::optional<QJsonObject>& document)
{
    if (document && document->value(u"theme").toString() == QLatin1String("light"))
        return ThemeMode::light;
    return ThemeMode::dark;
}

void ThemeModeNotifier::set(ThemeMode mode)
{
    if (mode == state())
        return;
    setState(mode);
    m_writer.schedule();
}

void ThemeModeNotifier::toggle()
{
    set(state() == ThemeMode::dark ? ThemeMode::light : ThemeMode::dark);
}

void ThemeModeNotifier::applyRemote(ThemeMode mode)
{
    if (mode == state())
        return;
    applyingRemote = true;
    setState(mode);
    applyingRemote = false;
}

const NotifierProvider<ThemeModeNotifier> themeModeNotifierProvider {
    "themeModeNotifierProvider", [](Ref& ref) { return std::make_unique<ThemeModeNotifier>(ref); }};
