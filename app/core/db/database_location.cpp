/*
 * Awaits the one shared open and logs its success a single time.
 */
#include "core/db/database_location.h"

#include <QtDebug>

DatabaseOpening::DatabaseOpening(
    PendingOpen::OptionsFactory options, PendingOpen::AfterFailure afterFailure, QString openedLine)
    : m_pending(std::move(options), afterFailure)
    , m_openedLine(std::move(openedLine))
{ }

QCoro::Task<Database> DatabaseOpening::open(std::shared_ptr<DatabaseOpening> opening)
{
    Database db = co_await opening->m_pending.open();
    // With three callers waiting, the first resumed sets the flag and logs; a failed open throws
    // above and leaves it unset.
    if (!opening->m_openedLine.isEmpty() && !std::exchange(opening->m_announced, true))
        qDebug().noquote() << opening->m_openedLine + db.path();
    co_return db;
}
