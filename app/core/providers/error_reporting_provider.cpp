#include "error_reporting_provider.h"

#include "core/services/api_exception.h"

#include <QDebug>

#include <stdexcept>

QString errorText(std::exception_ptr error)
{
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.toString();
    } catch (const TransportException& e) {
        return e.message;
    } catch (const JsonFormatException& e) {
        return e.message;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

std::exception_ptr describedError(const QString& text)
{
    return std::make_exception_ptr(std::runtime_error(text.toStdString()));
}

// ADAPTER (temporary): error reporting (AppErrorHandler) is being built beside this code.
// Until it is merged, reports only reach the debug log; the bridge to
// AppErrorHandler::report and its token goes here and nowhere else.
const Provider<ErrorReporting> errorReportingProvider {"errorReportingProvider", [](Ref&) {
    return ErrorReporting {
        .report =
            [](const QString& code, std::exception_ptr error, const QString& context, const QString&) {
                qWarning().noquote() << "error report" << code << context << ":" << errorText(error);
            },
        .setToken = [](const std::optional<QString>&) {},
    };
}};
