#include "signed_in_bible_prefs.h"

#include "features/auth/providers/auth_providers.h"
#include "features/display_settings/services/display_settings_writer.h"
#include "platform/state/ref.h"

SignedInBiblePrefs::SignedInBiblePrefs(Ref& ref)
    : m_ref(ref)
{
    // Every new sign-in state may carry another user or a new record of the same one.
    ref.listen(authNotifierProvider, [this] { emit userChanged(); });
}

std::optional<BiblePrefsUser> SignedInBiblePrefs::currentUser() const
{
    const AuthState& auth = m_ref.container().read(authNotifierProvider).state();
    if (!auth.user)
        return std::nullopt;
    return BiblePrefsUser {auth.user->id, auth.user->displaySettings};
}

void SignedInBiblePrefs::scheduleSelectedVersion(const QString&)
{
    // The writer reads the selection itself when it builds the document.
    m_ref.container().read(displaySettingsWriterProvider).schedule();
}

void useSignedInBiblePrefs(ProviderContainer& container)
{
    container.overrideWith(
        biblePrefsSourceProvider, [](Ref& ref) -> std::unique_ptr<BiblePrefsSource> {
            return std::make_unique<SignedInBiblePrefs>(ref);
        });
}
