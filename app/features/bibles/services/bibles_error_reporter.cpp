#include "bibles_error_reporter.h"

#include "core/log/debug_log.h"
#include "core/services/api_exception.h"

#include <QtDebug>

const Provider<BiblesErrorReporter> biblesErrorReporterProvider {
    "biblesErrorReporterProvider", [](Ref&) -> BiblesErrorReporter {
        return
            [](const QString& code, const QString& error, const QString& context, const QString&) {
                qWarning().noquote() << QLatin1String(LogArea::bibles)
                        + QStringLiteral("%1: %2 (%3)").arg(code, error, context);
            };
    }};

QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.toString();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
