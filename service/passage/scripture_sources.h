#pragma once

namespace service {

class SwordLibrary;

// The process's one reader of the installed SWORD modules, made on first use. libsword keeps a
// position per module, so it is used from the service's thread only.
SwordLibrary& sharedSwordLibrary();

} // namespace service
