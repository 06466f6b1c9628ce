#include "casting_error_reporter.h"

#include <QDebug>

void reportCastingError(
    const QString& code, const QString& error, const QString& context, const QString& stackTrace)
{
    Q_UNUSED(stackTrace);
    // Until the error reports reach the service, the debug log keeps them.
    qWarning().noquote() << QStringLiteral("Error report %1 (%2): %3").arg(code, context, error);
}
