#include "features/transcription/services/auto_live_rule.h"

namespace auto_live {

Staging autoStaging(const Finding& finding, double confidentWords)
{
    if (!finding.verified || finding.detected < kDetectorCertain)
        return Staging::none;
    if (finding.wordsHeard >= confidentWords && finding.verseNamed)
        return Staging::live;
    return Staging::preview;
}

} // namespace auto_live
