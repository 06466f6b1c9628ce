#include "synced_preference.h"

#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "platform/state/ref.h"

namespace synced_preference_detail {

std::optional<QJsonObject> watchSignedInDocument(Ref& ref)
{
    const AuthState auth = ref.watchState(authNotifierProvider);
    return auth.user ? auth.user->displaySettings : std::nullopt;
}

std::pair<std::optional<QString>, std::optional<QJsonObject>> readSignedIn(Ref& ref)
{
    const AuthState& auth = ref.read(authNotifierProvider).state();
    if (!auth.user)
        return {std::nullopt, std::nullopt};
    return {auth.user->id, auth.user->displaySettings};
}

void listenSignedIn(Ref& ref,
    std::function<void(const std::optional<QString>&, const std::optional<QJsonObject>&)> callback)
{
    ref.listen(authNotifierProvider, [callback = std::move(callback)](const AuthState& auth) {
        if (!auth.user)
            callback(std::nullopt, std::nullopt);
        else
            callback(auth.user->id, auth.user->displaySettings);
    });
}

DisplaySettingsWriter& watchWriter(Ref& ref)
{
    return ref.watch(displaySettingsWriterProvider);
}

void scheduleSave(DisplaySettingsWriter& writer)
{
    writer.schedule();
}

QJsonValue memberAt(const std::optional<QJsonObject>& document, const char* path)
{
    if (!document)
        return QJsonValue(QJsonValue::Undefined);
    QJsonValue value(*document);
    for (const QString& step : QString::fromLatin1(path).split(QLatin1Char('.'))) {
        if (!value.isObject())
            return QJsonValue(QJsonValue::Undefined);
        value = value.toObject().value(step);
    }
    return value;
}

} // namespace synced_preference_detail
