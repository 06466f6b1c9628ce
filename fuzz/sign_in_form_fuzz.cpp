// The sign-in form and its ticket cookie on any bytes: the posted form the way the sign-in routes
// read it, and the Cookie headers. Fields written the way a browser encodes them must read back
// as they were; a cookie is only ever found whole, after its own name.
#include "service/api/api_request.h"

#include <QUrl>
#include <cstdint>
#include <cstdlib>

namespace {

using service::ApiRequest;

// A browser's form encoding of one value: "+" for a blank, everything else outside the
// unreserved characters percent-encoded.
QByteArray formEncoded(const QString& value)
{
    return QUrl::toPercentEncoding(value, " ").replace(' ', '+');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    // The body as posted: whatever it holds, the fields read through the form's query are the
    // ones decoded from it, each exactly.
    const QUrlQuery posted = service::formFields(bytes);
    const auto decoded = service::decodeFormFields(bytes, service::PlusSign::blank);
    if (posted.queryItems(QUrl::FullyDecoded) != decoded)
        std::abort();
    for (const char* key : {"ticket", "email", "password", "repeat"})
        posted.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);

    // Texts a person typed, encoded by a browser, read back exactly (valid UTF-8 only: the
    // browser sends nothing else).
    const QList<QByteArray> pieces = bytes.split('\0');
    const QString email = QString::fromUtf8(pieces.value(0));
    const QString password = QString::fromUtf8(pieces.value(1));
    if (email.toUtf8() == pieces.value(0) && password.toUtf8() == pieces.value(1)) {
        const QUrlQuery form = service::formFields(
            "ticket=abc&email=" + formEncoded(email) + "&password=" + formEncoded(password));
        if (form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded) != email
            || form.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded) != password
            || form.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded)
                != QLatin1String("abc"))
            std::abort();
    }

    // Cookie headers: the first byte splits the input into the headers and the name looked for.
    const qsizetype split = qsizetype(data[0]) % (bytes.size() + 1);
    const QByteArray name = bytes.left(std::min<qsizetype>(split, 40));
    ApiRequest request;
    request.headers.append({QByteArrayLiteral("Cookie"), bytes.mid(split)});
    request.headers.append({QByteArrayLiteral("cOOKIE"), bytes});
    const QByteArray found = request.cookie(name);
    if (!found.isEmpty() && (name.isEmpty() || found.contains(';')))
        std::abort();
    // A cookie put in among others is found as it was set.
    if (!name.isEmpty() && !name.contains('=') && !name.contains(';') && name.trimmed() == name) {
        const QByteArray value = QByteArray::number(qHash(bytes), 16);
        ApiRequest signedIn;
        signedIn.headers.append({QByteArrayLiteral("Cookie"),
            "a" + name + "=x; " + name + '=' + value + "; " + name + "=later"});
        if (signedIn.cookie(name) != value)
            std::abort();
    }
    return 0;
}
