#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

// One release in an appcast feed (an RSS item with the update namespace's extras).
struct AppcastItem {
    QString title;
    // The machine version that releases are compared by, and the one shown to people.
    std::optional<QString> version;
    std::optional<QString> displayVersion;
    // The enclosure: where the release could be fetched from. We only ever report it.
    std::optional<QString> fileUrl;
    // The operating system the enclosure is for ("linux", "macos", ...); none means any.
    std::optional<QString> os;

    bool operator==(const AppcastItem&) const = default;
};

struct Appcast {
    QString title;
    QList<AppcastItem> items;

    bool operator==(const Appcast&) const = default;
};

class AppcastFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads an RSS 2.0 appcast. The update namespace's members ("version", "shortVersionString",
// "os") are matched by local name in whatever namespace the feed declares, on the item or on
// its enclosure. Throws AppcastFormatError for XML that is not well-formed or is not an RSS
// feed with a channel.
Appcast parseAppcast(const QByteArray& xml);

// Orders version texts the way release feeds number them: runs of digits compare as numbers,
// runs of letters as text, separators only split. A version that goes on where the other ends
// is newer when it goes on with a number ("1.0.1" > "1.0") and older when it goes on with
// letters, a pre-release ("1.0b1" < "1.0"). Returns <0, 0 or >0.
int compareVersions(const QString& a, const QString& b);
