#include "transport/mcpwRequestRegistry.h"

#include <utility>

#include "common/xpMutexLock.h"
#include "transport/mcpwRequest.h"

namespace mcpw {

void RequestRegistry::insert(CURL* easy, std::shared_ptr<Request> request) {
  std::shared_ptr<Request> replaced;
  xpMutexLock lock(lock_);
  auto& slot = requests_[easy];
  replaced = std::move(slot);
  slot = std::move(request);
}

std::shared_ptr<Request> RequestRegistry::find(CURL* easy) const {
  xpMutexLock lock(lock_);
  auto it = requests_.find(easy);
  return it == requests_.end() ? nullptr : it->second;
}

void RequestRegistry::erase(CURL* easy, const Request* request) {
  std::shared_ptr<Request> released;  // destroyed after the lock: it may hold the last reference
  xpMutexLock lock(lock_);
  auto it = requests_.find(easy);
  if (it == requests_.end() || it->second.get() != request) return;
  released = std::move(it->second);
  requests_.erase(it);
}

RequestRegistry& requestRegistry() {
  static RequestRegistry* const registry = new RequestRegistry();  // never destroyed: loop threads may outlive static destruction
  return *registry;
}

}  // namespace mcpw
