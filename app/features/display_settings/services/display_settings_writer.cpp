#include "display_settings_writer.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/modules/feature_registry.h"
#include "core/providers/error_reporting_provider.h"
#include "core/providers/synced_preference.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/ref.h"

#include <QDebug>

DisplaySettingsWriter::DisplaySettingsWriter(Ref& ref, std::chrono::milliseconds debounce)
    : m_ref(ref)
    , m_debounce(debounce)
    , m_timer(ref.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        launch(flushScheduled(), QStringLiteral("prefs-save"));
    }))
{
    // A pending save dies with the writer: nothing is sent after disposal.
    ref.onDispose([this] { m_timer->stop(); });
}

DisplaySettingsWriter::~DisplaySettingsWriter() = default;

void DisplaySettingsWriter::schedule()
{
    ++m_changes;
    m_timer->start(m_debounce);
}

QCoro::Task<void> DisplaySettingsWriter::flushNow()
{
    m_timer->stop();
    co_await flush();
}

QCoro::Task<void> DisplaySettingsWriter::flushScheduled()
{
    try {
        co_await flush();
    } catch (...) {
        qDebug().noquote() << "User prefs save failed: " + errorText(std::current_exception());
    }
}

OrderedJson DisplaySettingsWriter::bundle()
{
    ProviderContainer& container = m_ref.container();
    const std::vector<PreferencesMember> members
        = container.read(preferencesDocumentMembersProvider);
    const AuthState& auth = container.read(authNotifierProvider).state();
    const std::optional<QJsonObject> stored = auth.user ? auth.user->displaySettings : std::nullopt;
    OrderedJson document = OrderedJson::object();
    for (const PreferencesMember& member : members) {
        if (auto value = member.value(container, stored))
            document.insert(member.name, std::move(*value));
    }
    return document;
}

QCoro::Task<void> DisplaySettingsWriter::flush()
{
    const std::weak_ptr<int> alive = m_lifetime;
    const quint64 changesInDocument = m_changes;
    m_changesSent = std::max(m_changesSent, changesInDocument);
    const OrderedJson document = bundle();
    ApiClient& api = m_ref.container().read(apiClientProvider);

    auto request = api.putOrdered(QString::fromLatin1(kPath), document);
    const QJsonObject reply = co_await std::move(request);
    if (alive.expired())
        co_return;

    const QJsonValue userJson = reply.value(u"user");
    if (!userJson.isObject())
        co_return;
    try {
        User user = User::fromJson(userJson.toObject());
        if (m_changes != changesInDocument) {
            // A change was made while this save was on its way: the reply does not have it.
            // The holders keep it (they rebuild from the document as they have it now), and a
            // save with it follows unless one has started already.
            user.displaySettings = bundle().toJsonValue().toObject();
            if (m_changesSent < m_changes && !m_timer->isActive())
                m_timer->start(m_debounce);
        }
        m_ref.container().read(authNotifierProvider).replaceUser(user);
    } catch (...) {
        // An unreadable user in the reply changes nothing.
        UncaughtErrors::logSwallowed("[display-settings] the user in the save reply");
    }
}

// Reading a holder that does not exist yet creates it from the signed-in user's document.
const ValueProvider<std::vector<PreferencesMember>> preferencesDocumentMembersProvider {
    "preferencesDocumentMembersProvider",
    [](Ref&) { return preferencesMembers(featureModules()); }};

const ObjectProvider<DisplaySettingsWriter> displaySettingsWriterProvider {
    "displaySettingsWriterProvider",
    [](Ref& ref) { return std::make_unique<DisplaySettingsWriter>(ref); }};

// The save behind every synced preference in core.
namespace synced_preference_detail {

DisplaySettingsWriter& watchWriter(Ref& ref)
{
    return ref.watch(displaySettingsWriterProvider);
}

void scheduleSave(DisplaySettingsWriter& writer)
{
    writer.schedule();
}

} // namespace synced_preference_detail
