/*
 * Builds the sign-in HTML as UTF-8 bytes from fixed templates and a few texts. Each public
 * function fills a body fragment and hands it to page, which wraps it in the shared head, style
 * and brand. Text from outside is escaped where it enters a template, and only once. Nothing is
 * kept between calls: what ties one form to the next is the ticket, carried in a hidden field that
 * the post handlers read back.
 */
#include "service/identity/sign_in_page.h"

namespace service::sign_in_page {

namespace {

// Colours of the program's own palette (sky, slate); 16 px fields keep phones from zooming in.
constexpr auto kStyle = R"css(
:root { color-scheme: light dark; --page: #ffffff; --card: #f8fafc; --text: #1e293b;
  --muted: #64748b; --line: #cbd5e1; --field: #ffffff; --accent: #0284c7; --on-accent: #ffffff;
  --error: #b91c1c; --error-bg: #fef2f2; }
@media (prefers-color-scheme: dark) {
  :root { --page: #0f172a; --card: #1e293b; --text: #e2e8f0; --muted: #94a3b8; --line: #475569;
    --field: #0f172a; --accent: #38bdf8; --on-accent: #0f172a; --error: #fca5a5;
    --error-bg: #450a0a; }
}
* { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  padding: 24px 16px; background: var(--page); color: var(--text);
  font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
main { width: 100%; max-width: 400px; }
.brand { display: flex; align-items: center; gap: 12px; margin-bottom: 20px; }
.tile { width: 48px; height: 48px; border-radius: 12px; background: #0ea5e9; color: #ffffff;
  display: flex; align-items: center; justify-content: center; font-weight: 700; font-size: 24px;
  flex: none; }
.name { font-size: 22px; font-weight: 700; letter-spacing: 0.02em; }
h1 { font-size: 22px; line-height: 1.3; margin: 0 0 6px; }
.lead { color: var(--muted); margin: 0 0 20px; }
form, .card { background: var(--card); border: 1px solid var(--line); border-radius: 12px;
  padding: 20px; }
label { display: block; font-weight: 600; font-size: 15px; margin: 0 0 6px; }
input { display: block; width: 100%; font: inherit; font-size: 16px; padding: 11px 12px;
  margin: 0 0 16px; border: 1px solid var(--line); border-radius: 8px; background: var(--field);
  color: var(--text); }
input:focus { outline: 2px solid var(--accent); outline-offset: 1px; border-color: var(--accent); }
button { display: block; width: 100%; font: inherit; font-weight: 600; padding: 12px;
  margin-top: 4px; border: 0; border-radius: 8px; background: var(--accent);
  color: var(--on-accent); cursor: pointer; }
button:focus-visible { outline: 2px solid var(--text); outline-offset: 2px; }
.error { color: var(--error); background: var(--error-bg); border-radius: 8px;
  padding: 10px 12px; margin: 0 0 16px; font-size: 15px; }
.foot { color: var(--muted); font-size: 14px; margin: 16px 0 0; text-align: center; }
)css";

// Replaces angle brackets, & and the double quote by entities but leaves the single quote alone,
// so an attribute that takes such text must stand in double quotes.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Escapes the title itself but inserts the body as it stands, so a caller passes a plain title and
// a body whose outside text is already escaped.
QByteArray page(const QString& title, const QString& body)
{
    // One arg() call takes all three values, as it does not look for markers inside inserted text:
    // a title holding %3 stays as it is instead of pulling in the body. toUtf8 has to agree with
    // the charset declared in the head, since the middle dot in the title is not ASCII.
    return QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"light dark\">\n"
        "<title>%1 · Orlinde</title>\n<style>%2</style>\n</head>\n<body>\n<main>\n"
        "<div class=\"brand\"><div class=\"tile\" aria-hidden=\"true\">O</div>"
        "<div class=\"name\">Orlinde</div></div>\n%3</main>\n</body>\n</html>\n")
        .arg(escaped(title), QString::fromLatin1(kStyle), body)
        .toUtf8();
}

QString errorBlock(const QString& message)
{
    // With no message the form's %1 is replaced by nothing, so a first visit shows no empty
    // coloured box.
    if (message.isEmpty())
        return {};
    return QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n").arg(escaped(message));
}

} // namespace

// The input names are a contract with postSignIn, which reads ticket, email and password by them.
// After a failed try the typed e-mail comes back in its field; the password has no parameter here
// and must be typed again.
QByteArray signInForm(const QString& ticket, const QString& email, const QString& message)
{
    // Exactly one of %4 and %5 becomes autofocus: the e-mail field when it is empty, otherwise the
    // password field. Chained arg() calls would break an e-mail such as a%4b, whose marker a later
    // call would replace.
    return page(QStringLiteral("Sign in"),
        QStringLiteral(
            "<h1>Sign in</h1>\n<p class=\"lead\">Use the e-mail address and password of your "
            "Orlinde account.</p>\n"
            "<form method=\"post\" action=\"/oauth/authorize\">\n%1"
            "<input type=\"hidden\" name=\"ticket\" value=\"%2\">\n"
            "<label for=\"email\">E-mail</label>\n"
            "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" "
            "autocapitalize=\"none\" spellcheck=\"false\" required value=\"%3\"%4>\n"
            "<label for=\"password\">Password</label>\n"
            "<input id=\"password\" name=\"password\" type=\"password\" "
            "autocomplete=\"current-password\" required%5>\n"
            "<button type=\"submit\">Sign in</button>\n</form>\n"
            "<p class=\"foot\">An administrator of this Orlinde adds accounts.</p>\n")
            .arg(errorBlock(message), escaped(ticket), escaped(email),
                email.isEmpty() ? QStringLiteral(" autofocus") : QString(),
                email.isEmpty() ? QString() : QStringLiteral(" autofocus")));
}

// Carries the ticket but no account, because postNewPassword takes the user from the ticket and
// not from anything the browser sends. The minlength of 8 repeats
// PasswordSignIn::kMinPasswordLength by hand, so the two must change together; it only guides the
// browser, and the handler checks the password again.
QByteArray changePasswordForm(const QString& ticket, const QString& message)
{
    return page(QStringLiteral("Choose your password"),
        QStringLiteral(
            "<h1>Choose your password</h1>\n<p class=\"lead\">The password you signed in with "
            "was given to you for the first sign-in. Choose one that only you know.</p>\n"
            "<form method=\"post\" action=\"/oauth/password\">\n%1"
            "<input type=\"hidden\" name=\"ticket\" value=\"%2\">\n"
            "<label for=\"password\">New password</label>\n"
            "<input id=\"password\" name=\"password\" type=\"password\" "
            "autocomplete=\"new-password\" minlength=\"8\" required autofocus>\n"
            "<label for=\"repeat\">New password again</label>\n"
            "<input id=\"repeat\" name=\"repeat\" type=\"password\" autocomplete=\"new-password\" "
            "minlength=\"8\" required>\n"
            "<button type=\"submit\">Save and sign in</button>\n</form>\n")
            .arg(errorBlock(message), escaped(ticket)));
}

// The title goes to page unescaped and into the heading escaped: page escapes its own copy, and
// doing it twice would show & as &amp; in the tab.
QByteArray notice(const QString& title, const QString& message)
{
    return page(title,
        QStringLiteral("<div class=\"card\"><h1>%1</h1>\n<p class=\"lead\">%2</p></div>\n")
            .arg(escaped(title), escaped(message)));
}

} // namespace service::sign_in_page
