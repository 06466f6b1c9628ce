// The table of importers, apart from the interface they implement, so that song_importer.h does
// not depend on its own implementations.
#include "features/songs/services/easyworship_importer.h"
#include "features/songs/services/freeshow_importer.h"
#include "features/songs/services/propresenter_importer.h"
#include "features/songs/services/song_importer.h"

std::unique_ptr<SongImporter> importerFor(SongSource source)
{
    switch (source) {
    case SongSource::propresenter:
        return std::make_unique<ProPresenterImporter>();
    case SongSource::easyworship:
        return std::make_unique<EasyWorshipImporter>();
    case SongSource::freeshow:
        return std::make_unique<FreeShowImporter>();
    case SongSource::manual:
        break;
    }
    throw std::invalid_argument("No directory importer for manual source");
}
