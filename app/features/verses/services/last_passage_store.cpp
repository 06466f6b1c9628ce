#include "last_passage_store.h"

#include "core/services/persistent_store.h"
#include "platform/state/ref.h"

#include <QDebug>

LastPassageStore::LastPassageStore(Ref& ref)
    : Notifier(ref, std::nullopt)
{ }

void LastPassageStore::remember(const QString& book, int chapter, std::optional<int> verse)
{
    LastPassage passage {book, chapter, verse};
    setState(passage);
    try {
        ref().read(persistentStoreProvider).writeJson(storeKey, passage.toJson());
    } catch (const std::exception& error) {
        qDebug().noquote() << "last passage: write failed:" << error.what();
    }
}

std::optional<LastPassage> LastPassageStore::loadIfFresh()
{
    try {
        const std::optional<QJsonObject> stored
            = ref().read(persistentStoreProvider).readJson(storeKey);
        if (!stored)
            return std::nullopt;
        std::optional<LastPassage> passage = LastPassage::fromJson(*stored);
        setState(passage);
        return passage;
    } catch (const std::exception& error) {
        qDebug().noquote() << "last passage: read failed:" << error.what();
        return std::nullopt;
    }
}

const NotifierProvider<LastPassageStore> lastPassageStoreProvider {
    "lastPassageStoreProvider", [](Ref& ref) { return std::make_unique<LastPassageStore>(ref); }};
