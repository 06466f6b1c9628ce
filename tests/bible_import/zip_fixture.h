#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace zip_fixture {

using Entry = std::pair<QString, QByteArray>; // name (a trailing "/" makes a folder), content

// A zip archive of the entries, deflated, in order.
QByteArray archive(const QList<Entry>& entries);
void write(const QString& path, const QByteArray& bytes);

// The first 16 bytes of every SQLite database file.
QByteArray sqliteHeader();

} // namespace zip_fixture
