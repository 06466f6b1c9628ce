#pragma once

#include <QDateTime>

// The local service's clock as a test holds it: LocalServiceOptions::clock reads `now` through a
// shared pointer, so the test moves the service's time between requests.
struct ServiceTime {
    QDateTime now = QDateTime(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC);
};
