#pragma once

#include <QCoroTask>
#include <QString>

class ProviderContainer;

// What the Verse Context search field does with a submitted text, in one call.
namespace PassagePresenter {

// Presents the passage the text names in preview and live, its chapter opened in the reader:
// a full reference (at most three verses of a range), a reference with a known book, or else
// the one match of a phrase search. An empty text promotes a preview verse. True when a
// passage was presented from the text (the field is then emptied).
QCoro::Task<bool> presentPassage(ProviderContainer& container, QString text);

} // namespace PassagePresenter
