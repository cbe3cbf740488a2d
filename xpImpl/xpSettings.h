// xpSettings: the host's identity and settings as one value. The core replaces the whole
// value when a setter runs and never changes one it has handed out, so a unit that reads it
// once per request sees every setting as one call of the host left it (a proxy's host never
// comes with another proxy's port). A new setting is one member here (in upload when each
// upload request carries it) and one setter.
//
// Thread safety: a value is immutable once shared; read it from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "transport/mcpwTypes.h"

// The time limit of every upload request, in seconds, unless a test sets another.
constexpr uint32_t kUploadTimeLimitSeconds = 90;

// What an upload request carries before the host sets anything.
inline mcpw::RequestSettings xpDefaultUploadSettings() {
  mcpw::RequestSettings upload;
  upload.timeLimitSeconds = kUploadTimeLimitSeconds;
  return upload;
}

struct xpSettings {
  // Given in init.
  uint32_t appID = 0;
  std::string appVersion;
  std::string terminal;
  std::string platformName;
  std::string qua;
  std::string configPath;  // empty: setIPConfig writes nothing

  uint32_t netType = 0;
  bool engLang = false;
  bool testUploadEnv = false;
  std::string uploadHost;  // host or host:port, never empty
  std::string reportHost;  // host or host:port, never empty
  // What every upload request takes along whole: the proxy (its password is a host secret:
  // handed to the transport, never logged), the CA file (empty = libcurl's default store)
  // and the time limit.
  mcpw::RequestSettings upload = xpDefaultUploadSettings();
  // Bytes per second for all uploads together, 0 for none. Unlike the rest it also reaches
  // the uploads already running: the core hands each new value to the connection wrapper.
  uint64_t uploadRateLimit = 0;
};
