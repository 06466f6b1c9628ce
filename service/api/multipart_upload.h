#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace service {

// Reading a file out of a multipart/form-data body (RFC 7578). Bounded: a handful of parts,
// short part headers; the body itself is capped by its route.
inline constexpr int kMaxMultipartParts = 16;
inline constexpr qint64 kMaxPartHeaderBytes = 8 * 1024;

struct MultipartFile {
    QString fileName; // as sent; empty when the part names none
    QByteArray bytes;
};

// The first part whose Content-Disposition names `field`, among the first kMaxMultipartParts;
// none when the body does not hold it whole or the boundary is missing or over 200 bytes.
std::optional<MultipartFile> findMultipartFile(
    const QByteArray& body, const QByteArray& contentType, const QByteArray& field);

// The part of a client's file name kept for display: its last path segment, no control
// characters or marks that reorder text, at most 255 characters; "image" when nothing is left.
QString cleanUploadedFileName(const QString& sent);

} // namespace service
