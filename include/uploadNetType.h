// The host's network type. The library stores it as an opaque 32-bit value and reports it in
// its statistics records; it never interprets the enumerators.
#pragma once

#include <cstdint>

namespace RESTful {

enum uploadNetType : uint32_t {
  NET_UNKNOWN = 0,
  NET_WIFI = 1,
  NET_ETHERNET = 2,
  NET_MOBILE = 3,
};

}  // namespace RESTful
