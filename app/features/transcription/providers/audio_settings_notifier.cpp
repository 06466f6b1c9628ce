/*
 * Holds the chosen transcription engine in state and stores it with the service after a short
 * wait. A change sets the state and starts the writer's timer; when that fires, or on a flush,
 * save() reads the engine back from the settings provider and sends it. The user in the reply goes
 * to the auth notifier, which the settings watch, so a finished save comes back round as a rebuilt
 * notifier.
 */
#include "features/transcription/providers/audio_settings_notifier.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "features/auth/providers/auth_providers.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/ref.h"

#include <QDebug>

AudioSettingsWriter::AudioSettingsWriter(Ref& ref)
    : m_ref(ref)
    , m_timer(ref.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        launch(saveScheduled(), QStringLiteral("audio-settings-save"));
    }))
{
    // A save still waiting when the provider is disposed is dropped, not sent.
    ref.onDispose([this] { m_timer->stop(); });
}

AudioSettingsWriter::~AudioSettingsWriter() = default;

void AudioSettingsWriter::schedule()
{
    m_timer->start(kDebounce);
}

bool AudioSettingsWriter::hasPendingSave() const
{
    return m_timer->isActive();
}

QCoro::Task<void> AudioSettingsWriter::flushNow()
{
    // Stopped first, or the waiting timer would send the same engine a second time.
    m_timer->stop();
    co_await save();
}

// The timer has no caller to take an exception, so a failure ends in the log and the chosen engine
// stays in state.
QCoro::Task<void> AudioSettingsWriter::saveScheduled()
{
    try {
        co_await save();
    } catch (...) {
        qDebug().noquote() << "Audio settings save failed: "
                + describeException(std::current_exception());
    }
}

QCoro::Task<void> AudioSettingsWriter::save()
{
    // Expires with the writer, which may be destroyed during the request; the check after the wait
    // then leaves before the container is used again.
    const std::weak_ptr<int> alive = m_lifetime;
    ProviderContainer& container = m_ref.container();
    // Read when the save runs, not when it was scheduled: changes at 0 and 300 ms give one request
    // at 800 ms, carrying the second engine.
    const QString engine = container.read(audioSettingsNotifierProvider).state().engine;
    ApiClient& api = container.read(apiClientProvider);
    auto request = api.put(QString::fromLatin1(kPath), QJsonObject {{"engine", engine}});
    const QJsonObject reply = co_await std::move(request);
    if (alive.expired())
        co_return;
    const QJsonValue user = reply.value(u"user");
    // Without a user object in the reply the signed-in user, and so the local choice, stays as it
    // is.
    if (!user.isObject())
        co_return;
    try {
        container.read(authNotifierProvider).replaceUser(User::fromJson(user.toObject()));
    } catch (...) {
        // An unreadable user in the reply leaves the signed-in user as it is.
        UncaughtErrors::logSwallowed("[audio] the user in the settings reply");
    }
}

namespace {

AudioSettings initialAudioSettings(Ref& ref)
{
    const AuthState auth = ref.watchState(authNotifierProvider);
    if (!auth.user)
        return AudioSettings();
    return AudioSettings {auth.user->transcriptionEngine};
}

} // namespace

AudioSettingsNotifier::AudioSettingsNotifier(Ref& ref)
    : Notifier(ref, initialAudioSettings(ref))
    , m_writer(ref.watch(audioSettingsWriterProvider))
{ }

void AudioSettingsNotifier::setEngine(const QString& engine)
{
    update(state().copyWith(engine));
}

void AudioSettingsNotifier::update(const AudioSettings& settings)
{
    setState(settings);
    m_writer.schedule();
}

QCoro::Task<void> AudioSettingsNotifier::flushNow()
{
    // The reply rebuilds this holder: nothing of it is touched after the wait.
    auto save = m_writer.flushNow();
    co_await std::move(save);
}

const ObjectProvider<AudioSettingsWriter> audioSettingsWriterProvider {
    "audioSettingsWriterProvider",
    [](Ref& ref) { return std::make_unique<AudioSettingsWriter>(ref); }};

const NotifierProvider<AudioSettingsNotifier> audioSettingsNotifierProvider {
    "audioSettingsNotifierProvider",
    [](Ref& ref) { return std::make_unique<AudioSettingsNotifier>(ref); }};
