// xpSettingsView: the host's identity and settings as the units read them. snapshot() hands
// out the current value whole; a unit takes it once per request (or per piece of work) and
// reads every setting it needs from that one value, so a host changing settings meanwhile
// never leaves it with half of each. The getters are one-setting shorthands for code that
// needs only one. The core implements it; tests hand units a fake.
//
// Thread safety: every member may be called from any thread, and returns a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "xpImpl/xpSettings.h"

class xpSettingsView {
 public:
  virtual ~xpSettingsView() = default;

  // Never null; the value never changes once handed out.
  virtual std::shared_ptr<const xpSettings> snapshot() const = 0;

  uint32_t getAppID() const { return snapshot()->appID; }
  std::string getAppVersion() const { return snapshot()->appVersion; }
  uint32_t getNetType() const { return snapshot()->netType; }
  std::string getTerminal() const { return snapshot()->terminal; }
  std::string getPlatformName() const { return snapshot()->platformName; }
  std::string getQua() const { return snapshot()->qua; }
  // A request takes its upload settings from one snapshot, never from these getters.
  std::string getProxyHost() const { return snapshot()->upload.proxy.host; }
  uint32_t getProxyPort() const { return snapshot()->upload.proxy.port; }
  std::string getProxyUser() const { return snapshot()->upload.proxy.user; }
  // A host secret: handed to the transport, never logged.
  std::string getProxyPassword() const { return snapshot()->upload.proxy.password; }
  bool isEngLang() const { return snapshot()->engLang; }
  bool isTestUploadEnv() const { return snapshot()->testUploadEnv; }
  std::string getUploadHost() const { return snapshot()->uploadHost; }  // never empty
  std::string getReportHost() const { return snapshot()->reportHost; }  // never empty
  std::string getCAFile() const { return snapshot()->upload.caFile; }  // empty = default store
};
