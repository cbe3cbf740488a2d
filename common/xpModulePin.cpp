#include "common/xpModulePin.h"

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

void xpPinLibraryModule() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(_WIN32)
    // The module that holds this function is the library itself; a pinned module stays
    // loaded until the process terminates, whatever FreeLibrary calls follow.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&xpPinLibraryModule), &module);
#endif
    // On Linux the shared library is linked with -z nodelete, which does the same for
    // dlclose.
  });
}
