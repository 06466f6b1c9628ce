// The importers' errors, apart from the table of importers so that a reader can be built alone.
#include "features/songs/services/song_import_results.h"

SongImportError::SongImportError(const QString& message)
    : std::runtime_error(message.toStdString())
{ }

// The system's own wording is kept in the texts: a caller that only has the text still tells
// the kinds apart.
SongFolderNotFoundError::SongFolderNotFoundError(const QString& path)
    : SongImportError(QStringLiteral("Folder not found: %1 (No such file or directory)").arg(path))
    , m_path(path)
{ }

SongFolderAccessError::SongFolderAccessError(const QString& path, const QString& reason)
    : SongImportError(QStringLiteral("Cannot list %1: %2").arg(path, reason))
{ }

SongFolderListingError::SongFolderListingError(const QString& path, const QString& reason)
    : SongImportError(QStringLiteral("Cannot list %1: %2").arg(path, reason))
{ }

SongDatabaseError::SongDatabaseError(const QString& message)
    : SongImportError(message)
{ }
