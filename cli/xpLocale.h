// xpLocale: the language the user's locale asks for. POSIX order: LC_ALL, then LC_MESSAGES,
// then LANG; the first one set decides, and a value starting with "zh" means Chinese. On
// Windows the user's default UI language decides. Reads the environment: main thread only.
#pragma once

class xpLocale {
 public:
  static bool prefersChinese();
  // The rule on its own, for a locale name such as "zh_CN.UTF-8" (empty: not Chinese).
  static bool isChineseLocaleName(const char* name);
};
