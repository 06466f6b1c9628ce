#include "follow_device.h"

#include "core/async/clock.h"
#include "core/services/api_client.h"
#include "core/services/api_client_provider.h"
#include "fake_google_sign_in.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/services/auth_service.h"
#include "features/display_settings/providers/signed_in_bible_prefs.h"
#include "features/follow/models/follow_events.h"
#include "features/follow/providers/user_prefs_publisher.h"
#include "features/verses/services/verse_chapter_source.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/ref.h"
#include "support/fake_clock_provider.h"
#include "support/fixed_chapter_source.h"
#include "support/task_runner.h"
#include "support/wait_until.h"

// The clock reference is obtained from the container, so the container has to stay declared before
// it in the struct.
FollowDevice::FollowDevice(const QString& baseUrl, const QString& token)
    : clock(useFakeClock(container))
{
    // The token is in the store from the moment the store is created, so the first read by the
    // auth code already finds a session.
    container.overrideWith(secureStoreProvider, [token](Ref& ref) -> std::unique_ptr<SecureStore> {
        auto store = std::make_unique<InMemorySecureStore>(ref.read(clockProvider));
        store->put(QString::fromLatin1(AuthService::kTokenKey), token);
        return store;
    });
    container.overrideWith(googleSignInProvider,
        [](Ref&) -> std::unique_ptr<GoogleSignIn> { return std::make_unique<FakeGoogleSignIn>(); });
    // The callback captures this device, so the device must stay at its address while the
    // container can report. An entry reads as code, context, colon, error text.
    container.overrideWith(errorReportingProvider, [this](Ref&) {
        return ErrorReporting {
            .report =
                [this](const QString& code, std::exception_ptr error, const QString& context,
                    const QString&) {
                    reports.append(code + " " + context + ": " + errorText(error));
                },
            .setToken = [](const std::optional<QString>&) {},
        };
    });
    container.overrideWith(apiClientProvider, [baseUrl](Ref& ref) {
        return std::make_unique<ApiClient>(baseUrl, ref.read(clockProvider));
    });
    container.overrideWith(
        verseChapterSourceProvider, [](Ref&) -> std::unique_ptr<VerseChapterSource> {
            return std::make_unique<FixedChapterSource>(QMap<int, QString> {
                {1, "In the beginning"}, {2, "And the earth"}, {3, "And God said"}});
        });
    useSignedInBiblePrefs(container);
}

FollowDevice::~FollowDevice() = default;

// Reading the provider starts the restore, and the wait then polls its state. False means that no
// session was authenticated within the limit.
bool FollowDevice::signIn()
{
    container.read(authNotifierProvider);
    return waitUntil(
        [this] { return container.read(authNotifierProvider).state().isAuthenticated(); }, 10000);
}

std::shared_ptr<ReverbClient> FollowDevice::client()
{
    return runTask(container.read(realtimeClientProvider).future());
}

QString FollowDevice::channel() const
{
    // The method is const but the container is read through a non-const device. The user is
    // dereferenced unchecked, so signIn() must have succeeded first.
    auto& self = const_cast<FollowDevice&>(*this);
    return FollowEvents::sessionChannel(self.container.read(authNotifierProvider).state().user->id);
}

bool FollowDevice::startPrefsPublisher()
{
    container.read(userPrefsPublisherProvider);
    // Both conditions are evaluated again on each poll, and the client is not asked for until the
    // publisher listens.
    return waitUntil([this] {
        return container.read(userPrefsPublisherProvider).isListening()
            && client()->isSubscribed(channel());
    });
}

ChannelLog::ChannelLog(RealtimeChannel* channel)
{
    // The context object is a member of the log, so the connection ends with it and no event is
    // appended to a destroyed log.
    QObject::connect(channel, &RealtimeChannel::received, &context,
        [this](const RealtimeEvent& event) { events.append(event); });
}

QList<QJsonValue> ChannelLog::named(const QString& event) const
{
    QList<QJsonValue> found;
    for (const RealtimeEvent& e : events) {
        if (e.event == event)
            found.append(e.data);
    }
    return found;
}

QStringList ChannelLog::names() const
{
    QStringList out;
    for (const RealtimeEvent& e : events)
        out.append(e.event);
    return out;
}

bool passMarker(FollowDevice& from, FollowDevice& to)
{
    static int sequence = 0;
    const int marker = ++sequence;
    bool heard = false;
    QObject context;
    // The listener is attached before the marker is sent, so a quick reply cannot be missed. The
    // local context drops the connection on return, while the captured flag still exists.
    QObject::connect(to.client()->subscribe(to.channel()), &RealtimeChannel::received, &context,
        [&heard, marker](const RealtimeEvent& event) {
            // Once true, the flag stays true whatever arrives later. The number keeps a late
            // marker 1 from satisfying a call that waits for marker 2.
            heard = heard
                || (event.event == QLatin1String(kMarkerEvent)
                    && event.data.value(u"marker").toInt() == marker);
        });
    from.client()->emitEvent(from.channel(), kMarkerEvent, {{"marker", marker}});
    return waitUntil([&heard] { return heard; });
}
