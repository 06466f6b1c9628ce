#pragma once

#include "features/bibles/providers/bible_prefs_source.h"

class ProviderContainer;
class Ref;

// The selected Bible version's view of the sign-in and of the preferences writer: the user of
// the sign-in state with its preferences document, and saves through DisplaySettingsWriter
// (whose document takes "verseContext" / "selectedVersion" from the selected version).
class SignedInBiblePrefs : public BiblePrefsSource {
    Q_OBJECT
public:
    explicit SignedInBiblePrefs(Ref& ref);

    std::optional<BiblePrefsUser> currentUser() const override;
    void scheduleSelectedVersion(const QString& abbreviation) override;

private:
    Ref& m_ref;
};

// Makes the container's Bible preferences those of the signed-in user (start-up does this for
// the application's container).
void useSignedInBiblePrefs(ProviderContainer& container);
