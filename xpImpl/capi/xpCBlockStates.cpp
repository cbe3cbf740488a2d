#include "xpImpl/capi/xpCBlockStates.h"

#include <algorithm>
#include <cstring>

#include "xpupload.h"

void xpCopyBlockStates(const std::vector<std::string>& list, uint8_t* out) {
  for (size_t i = 0; i < list.size(); ++i) {
    uint8_t* slot = out + i * XPUPLOAD_BLOCK_STATE_SIZE;
    const size_t n = std::min<size_t>(list[i].size(), XPUPLOAD_BLOCK_STATE_SIZE);
    std::memcpy(slot, list[i].data(), n);
    std::memset(slot + n, 0, XPUPLOAD_BLOCK_STATE_SIZE - n);
  }
}

std::vector<std::string> xpSplitBlockStates(const uint8_t* states, size_t count) {
  std::vector<std::string> list;
  list.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    list.emplace_back(reinterpret_cast<const char*>(states) + i * XPUPLOAD_BLOCK_STATE_SIZE,
                      XPUPLOAD_BLOCK_STATE_SIZE);
  }
  return list;
}
