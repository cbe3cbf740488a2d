/*
 * Decides whether the user wants Chinese from the first non-empty locale variable, with a platform
 * fallback when none is set.
 */
#include "xpLocale.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#endif

bool xpLocale::isChineseLocaleName(const char* name) {
  return name != nullptr && std::strncmp(name, "zh", 2) == 0;
}

bool xpLocale::prefersChinese() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // An empty value counts as unset, so LC_ALL= still lets LANG decide.
    if (value != nullptr && *value != '\0') return isChineseLocaleName(value);
  }
#ifdef _WIN32
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
#else
  return false;
#endif
}
