#pragma once

#include <QCoroTask>
#include <QString>

// Copies the built-in King James text into the Bible database on the first run, so that one
// version is always there without the service. The preference orlinde_kjv_seed_version holds
// "1" once a copy has completed; a copy cut short is removed and redone at the next start.
class KjvSeeder {
public:
    KjvSeeder() = delete;

    // Found like every packaged file (AppAssets::resolve).
    static constexpr auto kAssetPath = "assets/data/kjv.json";
    static constexpr auto kSeedVersionKey = "orlinde_kjv_seed_version";

    // True when it copied the text, false when the stored copy was already complete.
    static QCoro::Task<bool> seedIfNeeded();
    // The same from another asset file (tests).
    static QCoro::Task<bool> seedFrom(QString assetPath);
};
