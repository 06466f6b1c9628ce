#pragma once

#include <QString>

namespace service {

// A freshly issued bearer token. Only this value ever holds the token in the clear; the store
// keeps its SHA-256 hash.
struct IssuedToken {
    qint64 id = 0;
    QString plainText;
};

// Whom a presented bearer token belongs to.
struct TokenOwner {
    qint64 tokenId = 0;
    qint64 userId = 0;
    // The owner's standing as of this request, so that a change bites on the next one.
    bool isAdmin = false;
    bool isBlocked = false;
    // A paired device's token: it may only follow its owner's live picture, never write or read
    // anything else (routes let it in one by one).
    bool followOnly = false;
};

// The scope column's value for the tokens of paired follow devices; other tokens have "full".
inline constexpr char followTokenScope[] = "follow";

} // namespace service
