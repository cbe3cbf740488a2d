// xpSettingsView: the host's identity and settings as the units read them. Every getter reads
// the current value, so a unit that holds the view sees a setting the moment the host
// changes it; nothing is cached. The core implements it; tests hand units a fake.
//
// Thread safety: every getter may be called from any thread, and returns a copy.
#pragma once

#include <cstdint>
#include <string>

class xpSettingsView {
 public:
  virtual ~xpSettingsView() = default;

  virtual uint32_t getAppID() const = 0;
  virtual std::string getAppVersion() const = 0;
  virtual uint32_t getNetType() const = 0;
  virtual std::string getTerminal() const = 0;
  virtual std::string getPlatformName() const = 0;
  virtual std::string getQua() const = 0;
  virtual std::string getProxyHost() const = 0;
  virtual uint32_t getProxyPort() const = 0;
  virtual std::string getProxyUser() const = 0;
  // A host secret: handed to the transport, never logged.
  virtual std::string getProxyPassword() const = 0;
  virtual bool isEngLang() const = 0;
  virtual bool isTestUploadEnv() const = 0;
  virtual std::string getUploadHost() const = 0;  // host or host:port, never empty
  virtual std::string getReportHost() const = 0;  // host or host:port, never empty
  virtual std::string getCAFile() const = 0;      // empty = libcurl's default store
};
