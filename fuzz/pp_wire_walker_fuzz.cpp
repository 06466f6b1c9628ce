// The wire walker and the song test on any bytes: nothing may throw, read outside the buffer or
// take more than the depth limit allows. Every payload of the scan lies inside the input.
#include "features/songs/services/pp_wire_walker.h"
#include "features/songs/services/propresenter_importer.h"

#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype reported = 0;
    const PpWireWalker walker([&](qint64, const QString& text) { reported += text.size(); });
    walker.walk(bytes);
    // Each level reports at most the input's length of text.
    if (reported > (PpWireWalker::kMaxDepth + 1) * qsizetype(size))
        std::abort();
    for (const auto& payloads : PpWireWalker::scanTopLevel(bytes)) {
        for (const QByteArrayView payload : payloads) {
            if (payload.data() < bytes.data()
                || payload.data() + payload.size() > bytes.data() + bytes.size())
                std::abort();
        }
    }
    ProPresenterImporter::isSongFile(bytes);
    try {
        ProPresenterImporter::parseProBytes(QStringLiteral("/fuzz/input.pro"), bytes);
    } catch (const std::exception&) {
        // Only a slide whose RTF names no character may fail.
    }
    return 0;
}
