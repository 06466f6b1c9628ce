/*
 * Maps each AuthStatus to its enumerator's name; the switch has no default, so a value outside the
 * enumerators reaches the null string after it.
 */
#include "auth_state.h"

QString authStatusName(AuthStatus status)
{
    switch (status) {
    case AuthStatus::initial:
        return QStringLiteral("initial");
    case AuthStatus::loading:
        return QStringLiteral("loading");
    case AuthStatus::authenticated:
        return QStringLiteral("authenticated");
    case AuthStatus::unauthenticated:
        return QStringLiteral("unauthenticated");
    case AuthStatus::error:
        return QStringLiteral("error");
    }
    return QString();
}
