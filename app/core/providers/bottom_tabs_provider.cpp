/*
 * Translates tabs to and from their stored names and keeps the open tab in QSettings: the
 * constructor reads it, setActive writes it.
 */
#include "bottom_tabs_provider.h"

#include <QSettings>

namespace {

// Indexed by the enum's value, so the order must match BottomTab; swapping two names would make a
// stored setting open the wrong tab.
constexpr const char* kNames[kBottomTabCount]
    = {"context", "songs", "notes", "dictionary", "media"};

} // namespace

QString bottomTabName(BottomTab tab)
{
    return QString::fromLatin1(kNames[int(tab)]);
}

std::optional<BottomTab> bottomTabFromName(const QString& name)
{
    if (name == QLatin1String("library"))
        return BottomTab::media;
    for (int i = 0; i < kBottomTabCount; ++i) {
        if (name == QLatin1String(kNames[i]))
            return BottomTab(i);
    }
    return std::nullopt;
}

BottomTabsNotifier::BottomTabsNotifier()
    : Notifier(BottomTab::context)
{
    const QVariant stored = QSettings().value(QLatin1String(kSettingsKey));
    // A missing setting, one that is not text or an unknown name leaves the context tab given to
    // the base above.
    if (stored.typeId() == QMetaType::QString) {
        if (const auto tab = bottomTabFromName(stored.toString()))
            setState(*tab);
    }
}

void BottomTabsNotifier::setActive(BottomTab tab)
{
    if (tab == state())
        return;
    setState(tab);
    QSettings().setValue(QLatin1String(kSettingsKey), bottomTabName(tab));
}

const NotifierProvider<BottomTabsNotifier> bottomTabsProvider {
    "bottomTabsProvider", [](Ref&) { return std::make_unique<BottomTabsNotifier>(); }};
