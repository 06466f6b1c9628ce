/*
 * Hands out one function-local static reader, constructed by the first call.
 */
#include "service/passage/scripture_sources.h"

#include "service/sword/sword_library.h"

namespace service {

SwordLibrary& sharedSwordLibrary()
{
    static SwordLibrary library;
    return library;
}

} // namespace service
