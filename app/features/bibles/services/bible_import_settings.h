#pragma once

#include <QString>
#include <QStringList>

// Settings of the EasyWorship Bible import. The folders EasyWorship and the disk search use are
// settings so that a machine with its Bibles somewhere unusual can point the import there.
namespace BibleImportSettings {

// Where the disk search starts, in order; shared with the song library's disk search.
inline constexpr auto kSearchRootsKey = "orlinde_bibles_search_roots";
// EasyWorship's own Bible folder, tried before any search.
inline constexpr auto kEasyWorshipFolderKey = "orlinde_bibles_easyworship_folder";
// The best folder of the last disk search that found something.
inline constexpr auto kLastFoundPathKey = "orlinde_bibles_last_found_path_easyworship";

// The stored roots, or the user's home folder followed by the removable-media mount points.
QStringList searchRoots();
// The stored folder, or "Softouch/Easyworship.v8/Plugins/Bibles" in the user's home folder
// (inside the first search root, so a full search finds it as well).
QString easyWorshipFolder();

// The remembered folder, or a null string when none is stored.
QString lastFoundPath();
void setLastFoundPath(const QString& path);

} // namespace BibleImportSettings
