#pragma once

#include <QString>
#include <QStringList>

namespace service {

// The 66 books the program knows, by the canonical English name the client sends ("1 Samuel")
// and the OSIS book id SWORD uses ("1Sam"). Other books a module may hold (the deuterocanon)
// are not served.
namespace SwordBooks {

// Canon order.
const QStringList& canonicalNames();
// "" when the name is not one of the 66 (compared exactly).
QString osisIdForName(const QString& canonicalName);
// "" when the id names none of the 66.
QString nameForOsisId(const QString& osisId);

} // namespace SwordBooks
} // namespace service
