#pragma once

#include <QByteArray>
#include <QString>

// A secret kept in a file that only its owner can read: the installation secret with which the
// program on this computer signs in to its own service. The service and the program read it
// with the same checks, so a copy that others can read is refused by both.
struct SecretFileResult {
    QByteArray secret; // empty when refused
    QString error; // why it was refused
    bool ok() const { return !secret.isEmpty(); }
};

// Reads the secret in `path`. Refused unless it is a regular file (not a link) of this OS user
// that neither group nor others have any right on, holding one line of 32 to 1024 bytes.
SecretFileResult readSecretFile(const QString& path);

// Reads the secret, or, when there is no file yet, writes `fresh` to a new owner-only file and
// returns it. An existing file is never replaced, but an empty one of the owner's that nobody
// else may read (left by a start that ended before it wrote the secret) gets `fresh`.
SecretFileResult readOrCreateSecretFile(const QString& path, const QByteArray& fresh);
