#include "mpv_owners.h"

#include <vector>

int mpvCommand(const MpvApi& api, mpv_handle* handle, const QStringList& arguments)
{
    // libmpv copies what it needs; the texts only have to live through the call.
    std::vector<QByteArray> texts;
    texts.reserve(arguments.size());
    for (const QString& argument : arguments)
        texts.push_back(argument.toUtf8());
    std::vector<const char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const QByteArray& text : texts)
        pointers.push_back(text.constData());
    pointers.push_back(nullptr);
    return api.command(handle, pointers.data());
}
