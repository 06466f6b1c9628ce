#include "font_scale.h"

#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "platform/state/ref.h"

#include <algorithm>
#include <cmath>

namespace {

double initialScale(Ref& ref)
{
    const AuthState auth = ref.watchState(authNotifierProvider);
    return FontScale::fromDocument(auth.user ? auth.user->displaySettings : std::nullopt);
}

} // namespace

FontScale::FontScale(Ref& ref)
    : Notifier(ref, initialScale(ref))
    , m_writer(ref.watch(displaySettingsWriterProvider))
{ }

double FontScale::clamp(double value)
{
    if (std::isnan(value))
        return 1.0;
    return std::clamp(value, kMin, kMax);
}

double FontScale::fromDocument(const std::optional<QJsonObject>& document)
{
    // A member that is there but not a number is read as no member.
    if (!document || !document->value(u"fontScale").isDouble())
        return 1.0;
    return clamp(document->value(u"fontScale").toDouble());
}

void FontScale::apply(double value)
{
    const double next = clamp(value);
    if (next == state())
        return;
    setState(next);
    m_writer.schedule();
}

void FontScale::applyRemote(double value)
{
    const double next = clamp(value);
    if (next == state())
        return;
    applyingRemote = true;
    setState(next);
    applyingRemote = false;
}

const NotifierProvider<FontScale> fontScaleProvider {
    "fontScaleProvider", [](Ref& ref) { return std::make_unique<FontScale>(ref); }};
