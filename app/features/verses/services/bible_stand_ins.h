#pragma once

// Stand-ins for the Bible version records until the scripture library lands; the names are
// theirs, so the staging code compiles unchanged against the real ones.

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

enum class BibleVersionSource { cloud, bundled, easyworship, freeshow, propresenter, manual };

inline QString bibleVersionSourceName(BibleVersionSource source)
{
    switch (source) {
    case BibleVersionSource::cloud: return QStringLiteral("cloud");
    case BibleVersionSource::bundled: return QStringLiteral("bundled");
    case BibleVersionSource::easyworship: return QStringLiteral("easyworship");
    case BibleVersionSource::freeshow: return QStringLiteral("freeshow");
    case BibleVersionSource::propresenter: return QStringLiteral("propresenter");
    case BibleVersionSource::manual: return QStringLiteral("manual");
    }
    return QStringLiteral("manual");
}

struct BibleVersion {
    std::optional<qint64> id;
    QString name;
    QString abbreviation;
    int year = 0;
    BibleVersionSource source = BibleVersionSource::manual;
};

class StateException : public std::exception {
public:
    explicit StateException(QString message)
        : message(std::move(message))
        , m_what(this->message.toUtf8())
    { }

    QString message;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};
