#pragma once

#include "features/studio/services/studio_export_service.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <functional>

// Where the studio page's exports go, and how it shows a saved file: the user's folders and the
// desktop's file manager in the program; a temporary folder and a recorder in tests.
extern const ValueProvider<StudioExportFolders> studioExportFoldersProvider;

using RevealInFolder = std::function<QCoro::Task<>(QString path)>;
extern const ValueProvider<RevealInFolder> studioRevealInFolderProvider;
