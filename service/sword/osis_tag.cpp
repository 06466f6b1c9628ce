/*
 * Splits the inside of a tag into name, body and open or close flags, and names the elements to
 * skip. The results are views, so the caller's text must outlive them.
 */
#include "service/sword/osis_tag.h"

namespace service {

OsisTag readOsisTag(QStringView inner)
{
    OsisTag tag;
    if (inner.startsWith(u'/')) {
        tag.closing = true;
        inner = inner.mid(1);
    }
    if (inner.endsWith(u'/')) {
        tag.selfClosing = true;
        inner.chop(1);
    }
    qsizetype end = 0;
    while (end < inner.size() && !inner.at(end).isSpace())
        ++end;
    tag.name = inner.left(end);
    tag.body = inner;
    return tag;
}

bool isLeftOutElement(QStringView name)
{
    return name == u"note" || name == u"title" || name == u"speaker" || name == u"rdg"
        || name == u"catchWord";
}

} // namespace service
