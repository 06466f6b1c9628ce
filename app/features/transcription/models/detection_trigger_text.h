#pragma once

#include <QJsonObject>
#include <QString>

// What made the transcription detect a reference, as the console quotes it under a detection:
// a spoken reference ("local") shows what was said, without the "<latest>" markers; a
// full-text match ("fts") the matched phrase; otherwise the lower-cased source text, with the
// matched phrase in capitals when both readings found it ("both"). Pure.
QString formatTriggerText(const QJsonObject& detection);
