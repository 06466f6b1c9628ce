#pragma once

#include <QtGlobal>

namespace Pixels {

// Whether all `count` bytes at `bytes` are zero: a wholly transparent run of premultiplied
// pixels. Read with the widest vectors the processor has; stops at the first byte that is not.
bool allZero(const uchar* bytes, qsizetype count);

} // namespace Pixels
