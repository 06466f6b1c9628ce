/*
 * Defines what values the Verse Context preferences accept and the providers through which their
 * holders are reached. JSON of the wrong kind is turned into "no value" by the parse helpers,
 * while the clamp functions pull numbers into each preference's own range. The Strong's flag
 * exists twice: a persisted holder, and a plain flag that copies it for readers.
 */
#include "verse_context_prefs.h"

#include "platform/state/ref.h"

#include <algorithm>
#include <cmath>

namespace verse_context_detail {

std::optional<double> parseNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<bool> parseBool(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

// NaN is tested first because every comparison with it is false, so std::clamp would hand it
// straight back. Infinities need no test, they land on a bound. With 200..700, 900 gives 700 and
// 50 gives 200.
double clampOr(double value, double lo, double hi, double fallback)
{
    if (std::isnan(value))
        return fallback;
    return std::clamp(value, lo, hi);
}

} // namespace verse_context_detail

using verse_context_detail::clampOr;

double ContextSearchWidthNotifier::clamp(double value)
{
    return clampOr(value, 200, 700, defaultValue());
}

double ContextRightColSplitNotifier::clamp(double value)
{
    return clampOr(value, 0.25, 0.75, defaultValue());
}

// The allowed values have a gap: 79 becomes 40, 80 and 150 both become 220, and 900 becomes 800.
double HighConfWidthNotifier::clamp(double value)
{
    if (std::isnan(value))
        return defaultValue();
    // Nothing between the 40 px rail and the narrowest open column is ever kept.
    if (value < 80)
        return 40;
    return std::clamp(value, 220.0, 800.0);
}

double HighConfThresholdNotifier::clamp(double value)
{
    return clampOr(value, 0.8, 1.0, defaultValue());
}

double VersionsColWidthNotifier::clamp(double value)
{
    return clampOr(value, 60, 200, defaultValue());
}

// Gives each provider below a plain function that builds its holder from the Ref.
template<class N> static std::unique_ptr<N> make(Ref& ref)
{
    return std::make_unique<N>(ref);
}

const NotifierProvider<ContextSearchWidthNotifier> contextSearchWidthProvider {
    "contextSearchWidthProvider", make<ContextSearchWidthNotifier>};
const NotifierProvider<ContextRightColSplitNotifier> contextRightColSplitProvider {
    "contextRightColSplitProvider", make<ContextRightColSplitNotifier>};
const NotifierProvider<HighConfWidthNotifier> highConfWidthProvider {
    "highConfWidthProvider", make<HighConfWidthNotifier>};
const NotifierProvider<HighConfThresholdNotifier> highConfThresholdProvider {
    "highConfThresholdProvider", make<HighConfThresholdNotifier>};
const NotifierProvider<ContextSearchExpandedNotifier> contextSearchExpandedProvider {
    "contextSearchExpandedProvider", make<ContextSearchExpandedNotifier>};
const NotifierProvider<StrongsModeNotifier> strongsModePersistedProvider {
    "strongsModePersistedProvider", make<StrongsModeNotifier>};
const NotifierProvider<VersionsColWidthNotifier> versionsColWidthProvider {
    "versionsColWidthProvider", make<VersionsColWidthNotifier>};

// Starts from the persisted value, so the flag is right before its listener has delivered any
// change, then follows every later one. Setting this flag would not reach the persisted holder:
// the copying runs one way.
StrongsModeFlag::StrongsModeFlag(Ref& ref)
    : Notifier(ref, ref.read(strongsModePersistedProvider).state())
{
    ref.listen(strongsModePersistedProvider, [this](bool on) { setState(on); });
}

const NotifierProvider<StrongsModeFlag> strongsModeProvider {
    "strongsModeProvider", make<StrongsModeFlag>};

// The same holder under the name the switch reaches it by.
const ValueProvider<StrongsModeNotifier*> strongsModeNotifierProvider {
    "strongsModeNotifierProvider",
    [](Ref& ref) { return &ref.watch(strongsModePersistedProvider); }};
