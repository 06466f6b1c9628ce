// kjv_converter: writes the program's King James asset from a SWORD module.
//
//   kjv_converter [--module engKJV2006eb] [--sword-path DIR] OUTPUT.json
//
// The asset is one JSON object: book (canonical English name) -> chapter -> verse -> text,
// in canon order, two blanks per level. Texts are plain: no Strong's numbers, notes, headings
// or markup; words the translators added are in [square brackets].

#include "scripture/book_tables.h"
#include "service/sword/sword_library.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>

namespace {

// Lets Qt do the quoting and escaping. The text is wrapped in a list, as a Qt JSON document holds
// a list or an object at its top: love becomes ["love"], and cutting one byte from either end
// leaves "love".
QByteArray jsonString(const QString& text)
{
    QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // drop the brackets of the one-element array
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kjv_converter"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the King James asset (book -> chapter -> verse -> text)."));
    parser.addHelpOption();
    QCommandLineOption moduleOption(QStringLiteral("module"),
        QStringLiteral("SWORD module to read."), QStringLiteral("name"),
        QStringLiteral("engKJV2006eb"));
    QCommandLineOption pathOption(QStringLiteral("sword-path"),
        QStringLiteral("Folder with mods.d/ and modules/ (default: the system's)."),
        QStringLiteral("dir"));
    parser.addOption(moduleOption);
    parser.addOption(pathOption);
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("JSON file to write."));
    // Ends the program by itself after --help or an unknown option.
    parser.process(app);

    QTextStream err(stderr);
    // Exit status 2 means a wrong call; the failures further down return 1.
    if (parser.positionalArguments().size() != 1) {
        err << "kjv_converter: give exactly one output file\n";
        return 2;
    }
    const QString moduleName = parser.value(moduleOption);
    const service::SwordLibrary library(parser.value(pathOption));
    const auto info = library.module(moduleName);
    if (!info || !info->isBible()) {
        err << "kjv_converter: no Bible module named " << moduleName
            << " (install sword-text-kjv)\n";
        return 1;
    }

    QByteArray out;
    // Room set aside to spare repeated copying while the text grows, not a limit.
    out.reserve(6 * 1024 * 1024);
    // The JSON is put together by hand because QJsonObject sorts its keys, which would lose canon
    // order and put chapter 10 before chapter 2.
    out += "{\n";
    int verseCount = 0;
    int bracketed = 0;
    int bookCount = 0;
    QString currentBook;
    int currentChapter = 0;
    // Works on a change of book or chapter: what was open is closed first, then the new level is
    // opened. This needs the verses of a chapter, and the chapters of a book, to come together.
    library.forEachVerse(moduleName, [&](const service::SwordVerse& verse) {
        if (verse.book != currentBook) {
            if (!currentBook.isEmpty())
                out += "\n    }\n  },\n";
            out += "  " + jsonString(verse.book) + ": {\n";
            currentBook = verse.book;
            // Without this, a book's chapter 1 after a book with one chapter would look like the
            // same chapter, and a comma would be written in place of a new chapter.
            currentChapter = 0;
            ++bookCount;
        }
        if (verse.chapter != currentChapter) {
            if (currentChapter != 0)
                out += "\n    },\n";
            out += "    \"" + QByteArray::number(verse.chapter) + "\": {\n";
            currentChapter = verse.chapter;
        } else {
            // The comma goes before a verse that follows another in its chapter, so the last one
            // has none after it.
            out += ",\n";
        }
        out += "      \"" + QByteArray::number(verse.verse) + "\": " + jsonString(verse.text);
        ++verseCount;
        // Counts verses with added words, not the words: two brackets in a verse count once.
        if (verse.text.contains(QLatin1Char('[')))
            ++bracketed;
        return true;
    });
    if (!currentBook.isEmpty())
        out += "\n    }\n  }\n";
    out += "}\n";

    // Checked before the output is opened, so an incomplete module leaves an existing asset as it
    // was.
    if (bookCount != bibleBooks.size()) {
        err << "kjv_converter: " << moduleName << " holds " << bookCount
            << " of the 66 books; nothing written\n";
        return 1;
    }

    QSaveFile file(parser.positionalArguments().constFirst());
    // QSaveFile writes to a temporary file and puts it in place on commit. The commit is reached
    // only after a full write, so a failure before it keeps the old file.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        err << "kjv_converter: cannot write " << file.fileName() << ": " << file.errorString()
            << "\n";
        return 1;
    }
    QTextStream(stdout) << "kjv_converter: " << bookCount << " books, " << verseCount << " verses ("
                        << bracketed << " with added words) from " << moduleName << " into "
                        << file.fileName() << "\n";
    return 0;
}
