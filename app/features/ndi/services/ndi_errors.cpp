#include "ndi_errors.h"

NdiStateError::NdiStateError(const QString& message)
    : std::runtime_error((QStringLiteral("Bad state: ") + message).toStdString())
    , m_message(message)
{ }

NdiArgumentError::NdiArgumentError(const QString& message)
    : std::invalid_argument((QStringLiteral("Invalid argument(s): ") + message).toStdString())
    , m_message(message)
{ }
