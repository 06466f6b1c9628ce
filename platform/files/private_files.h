#pragma once

#include <QString>

// The program's data (e-mail addresses, error reports, settings, the user's Bibles) is for the
// person whose account it is: folders it keeps data in are owner-only (0700), files it writes
// there owner-only (0600), whatever the umask says. Used by the program and the local service.

// Creates `path` and any missing parent as owner-only folders. An existing folder is narrowed
// to owner-only as well when `narrowExisting` says it is the program's own (parents it did not
// create never are: they may be shared, like /tmp). False when the folder cannot be had.
bool makePrivateFolder(const QString& path, bool narrowExisting = false);

// Creates `path` as an empty owner-only file when it is missing, and narrows an existing one to
// owner-only (group and others lose every right). False when neither could be done.
bool makePrivateFile(const QString& path);

// Narrows the files SQLite keeps beside a database ("-wal", "-shm", "-journal") where they
// exist; SQLite gives new ones the database file's own permissions.
void narrowSqliteCompanions(const QString& databasePath);

// The path of `name` in the program's own data folder, where its databases and recovery files
// live side by side (".../orlinde/<name>" under the user's data location).
QString programDataFile(const QString& name);
