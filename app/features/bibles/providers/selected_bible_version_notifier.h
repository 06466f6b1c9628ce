#pragma once

#include "features/bibles/providers/bible_prefs_source.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class Ref;

// The abbreviation of the version the user reads in, kept in the user's preferences document
// at "verseContext" / "selectedVersion". Absent only while nobody is signed in.
class SelectedBibleVersionNotifier : public Notifier<std::optional<QString>> {
    Q_OBJECT
public:
    explicit SelectedBibleVersionNotifier(Ref& ref);

    // Makes `abbreviation` the selected version and schedules saving it; nothing when it
    // already is.
    QCoro::Task<void> set(QString abbreviation);

    // The selection a user's preferences hold: "KJV" when they hold none (and for the old
    // "KJVS"), absent for nobody.
    static std::optional<QString> read(const std::optional<BiblePrefsUser>& user);

private:
    void onUserChanged();

    BiblePrefsSource* m_source;
    std::optional<QString> m_userId;
};

extern const NotifierProvider<SelectedBibleVersionNotifier> selectedBibleVersionProvider;
