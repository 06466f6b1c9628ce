#include "persistent_store.h"

#include "core/async/clock.h"
#include "core/json/json_read.h"
#include "core/json/ordered_json.h"
#include "platform/state/ref.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSettings>

namespace {

const QString kWrittenAt = QStringLiteral("writtenAt");
const QString kData = QStringLiteral("data");

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// The raw text of the value given for a member of the outermost object, for parsed JSON only.
// Qt's reader folds a whole real such as 1700000000000.0 into an integer, so the text is the
// only place where the difference shows. With duplicate keys the last one counts, as in Qt.
std::optional<QStringView> outerMemberText(QStringView text, QStringView key)
{
    std::optional<QStringView> found;
    int depth = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text[i];
        if (c == u'{' || c == u'[') {
            ++depth;
            ++i;
        } else if (c == u'}' || c == u']') {
            --depth;
            ++i;
        } else if (c == u'"') {
            const qsizetype start = ++i;
            while (i < n && text[i] != u'"')
                i += text[i] == u'\\' ? 2 : 1;
            const QStringView name = text.mid(start, std::min(i, n) - start);
            ++i;
            if (depth != 1 || name != key)
                continue;
            qsizetype j = i;
            while (j < n && isBlank(text[j]))
                ++j;
            if (j >= n || text[j] != u':')
                continue; // a text value, not a member name
            ++j;
            while (j < n && isBlank(text[j]))
                ++j;
            const qsizetype valueStart = j;
            while (
                j < n && !isBlank(text[j]) && text[j] != u',' && text[j] != u'}' && text[j] != u']')
                ++j;
            found = text.mid(valueStart, j - valueStart);
            i = j;
        } else {
            ++i;
        }
    }
    return found;
}

bool isIntegerLiteral(QStringView literal)
{
    return !literal.contains(u'.') && !literal.contains(u'e') && !literal.contains(u'E');
}

void throwOnFailure(const QSettings& settings, const char* what)
{
    if (settings.status() != QSettings::NoError) {
        throw PersistentStoreException(
            std::string("the preference store could not ") + what + " the entry");
    }
}

} // namespace

PersistentStore::PersistentStore(Clock& clock)
    : m_clock(&clock)
    , m_settings(std::make_shared<QSettings>())
{ }

qint64 PersistentStore::nowMs() const
{
    return m_clock->wallMs();
}

void PersistentStore::writeJson(const QString& key, const QJsonObject& data) const
{
    OrderedJson entry = OrderedJson::object();
    entry.insert(kWrittenAt, nowMs());
    entry.insert(kData, OrderedJson::fromJsonValue(data));
    m_settings->setValue(key, QString::fromUtf8(entry.toJson()));
    throwOnFailure(*m_settings, "write");
}

std::optional<QJsonObject> PersistentStore::readJson(const QString& key) const
{
    const QVariant stored = m_settings->value(key);
    if (!stored.isValid())
        return std::nullopt;

    const QString text = stored.toString();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject entry = document.object();
        const QJsonValue writtenAt = entry.value(kWrittenAt);
        const QJsonValue data = entry.value(kData);
        const auto literal = outerMemberText(text, kWrittenAt);
        if (json::isInteger(writtenAt) && literal && isIntegerLiteral(*literal)
            && data.isObject()) {
            // Written in the future means the clock was set back: still fresh.
            if (writtenAt.toInteger() >= nowMs() - maxAgeMs)
                return data.toObject();
        }
    }
    // Stale or unusable: drop it so it is not parsed again on every read.
    m_settings->remove(key);
    return std::nullopt;
}

void PersistentStore::remove(const QString& key) const
{
    m_settings->remove(key);
    throwOnFailure(*m_settings, "delete");
}

const ValueProvider<PersistentStore> persistentStoreProvider {
    "persistentStoreProvider", [](Ref& ref) { return PersistentStore(ref.read(clockProvider)); }};
