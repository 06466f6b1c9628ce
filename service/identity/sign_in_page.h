#pragma once

#include <QByteArray>
#include <QString>

namespace service {

// The identity provider's own pages: one HTML document each, its style inside it (no other
// file, no script), light and dark after the browser's preference, readable on a phone.
namespace sign_in_page {

inline constexpr auto kFailedMessage
    = "The e-mail address or password is not right, or the account is locked for a while "
      "after too many attempts.";

// E-mail and password; `email` and `message` may be empty.
QByteArray signInForm(const QString& ticket, const QString& email, const QString& message);
// The first sign-in with a password someone else chose: the person picks their own.
QByteArray changePasswordForm(const QString& ticket, const QString& message);
// A page with a heading and one paragraph (an expired page, a refused request).
QByteArray notice(const QString& title, const QString& message);

} // namespace sign_in_page

} // namespace service
