#pragma once

#include "core/json/ordered_json.h"
#include "core/modules/preferences_member.h"
#include "platform/state/provider.h"
#include "platform/time/clock.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The members of the document, in the order they are written, put together from every
// feature's module (features/<f>/<f>_module.cpp).
extern const ValueProvider<std::vector<PreferencesMember>> preferencesDocumentMembersProvider;

// Writes the user-preferences document back to the service: every local change of a
// preference asks for a save, and 500 ms after the last request the whole document, rebuilt
// from the current state of every holder, goes out with one PUT. The reply's user replaces the
// signed-in user, so every holder rebuilds from what was saved.
class DisplaySettingsWriter : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDebounce {500};
    static constexpr auto kPath = "/api/v1/user/display-settings";

    explicit DisplaySettingsWriter(Ref& ref, std::chrono::milliseconds debounce = kDebounce);
    ~DisplaySettingsWriter() override;

    // Asks for a save; returns at once. Every call restarts the wait.
    void schedule();
    // Cancels a pending save and saves now; fails with the request's failure.
    QCoro::Task<void> flushNow();

    bool hasPendingSave() const { return m_timer->isActive(); }

    // The document as the holders have it now.
    OrderedJson bundle();
    // Sends the document and hands the reply's user to the sign-in holder.
    QCoro::Task<void> flush();

private:
    QCoro::Task<void> flushScheduled();

    Ref& m_ref;
    std::chrono::milliseconds m_debounce;
    std::unique_ptr<ClockTimer> m_timer;
    // Counts local changes (requests to save), so a reply can tell whether a change happened
    // after its document was built.
    quint64 m_changes = 0;
    quint64 m_changesSent = 0;
    // Lets a coroutine that waited tell whether this object still exists.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};

extern const ObjectProvider<DisplaySettingsWriter> displaySettingsWriterProvider;
