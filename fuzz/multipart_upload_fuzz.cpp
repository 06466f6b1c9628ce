// Multipart uploads on any bytes: the first byte picks the boundary, the rest is the body. A file
// found lies inside the body, and a body made of well-formed parts gives back the one asked for.
#include "service/api/multipart_upload.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QByteArray boundary = data[0] % 2 ? QByteArrayLiteral("XyZ") : body.left(data[0] % 8);
    const QByteArray contentType
        = "multipart/form-data; boundary=" + (data[0] % 3 ? boundary : '"' + boundary + '"');

    if (const auto file = service::findMultipartFile(body, contentType, "image")) {
        if (file->bytes.size() > body.size() || !body.contains(file->bytes))
            std::abort();
        const QString cleaned = service::cleanUploadedFileName(file->fileName);
        if (cleaned.isEmpty() || cleaned.size() > 255 || cleaned.contains(u'/'))
            std::abort();
    }
    service::cleanUploadedFileName(QString::fromUtf8(body));

    // The input as the content of a part behind another one: found whole, unless it holds the
    // delimiter itself.
    const QByteArray delimiter = "\r\n--XyZ";
    if (!body.contains(delimiter)) {
        const QByteArray wrapped = "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n"
            + body + delimiter
            + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a.png\"\r\n"
              "Content-Type: image/png\r\n\r\n"
            + body + delimiter + "--\r\n";
        const auto file = service::findMultipartFile(
            wrapped, QByteArrayLiteral("multipart/form-data; boundary=XyZ"), "image");
        if (!file || file->bytes != body || file->fileName != QLatin1String("a.png"))
            std::abort();
    }
    return 0;
}
