// xpNetworkWatcher: notices that the machine's network changed (a link, an address or a route
// came or went: another Wi-Fi, a cable, a VPN, a wake from sleep) and says so once per burst, so
// that the tool can make the library drop connections of the old network
// (xpRESTfulSDK::resetConnection) instead of waiting for them to time out.
//
// The events come from a Source: the system's (a netlink route socket on Linux, the
// address-change notification on Windows) or a test's. One thread waits on it; a change is
// reported after the events have been quiet for `settle` (a network coming up sends a
// dozen), or after kLongestBurst of events at the latest. onChange runs on that thread.
// The destructor stops the source and joins the thread; onChange is not called after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class xpNetworkWatcher {
 public:
  // What a source's wait saw.
  enum class Wait { change, quiet, stopped };

  class Source {
   public:
    virtual ~Source() = default;
    // Blocks until an event (change), the timeout (quiet; a negative timeout waits for
    // ever) or stop() (stopped, then and on every later call).
    virtual Wait wait(std::chrono::milliseconds timeout) = 0;
    // Any thread; ends the current and every later wait.
    virtual void stop() = 0;
  };

  static constexpr std::chrono::milliseconds kDefaultSettle{300};
  static constexpr std::chrono::milliseconds kLongestBurst{2000};

  // The system's source, or null where there is none (it could not be opened).
  static std::unique_ptr<Source> systemSource();

  xpNetworkWatcher(std::unique_ptr<Source> source, std::function<void()> onChange,
                   std::chrono::milliseconds settle = kDefaultSettle);
  ~xpNetworkWatcher();
  xpNetworkWatcher(const xpNetworkWatcher&) = delete;
  xpNetworkWatcher& operator=(const xpNetworkWatcher&) = delete;

 private:
  void run();

  // Constant after construction.
  const std::unique_ptr<Source> source_;
  const std::function<void()> onChange_;
  const std::chrono::milliseconds settle_;
  std::thread thread_;  // last: starts after the members it uses
};
