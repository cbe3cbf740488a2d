// Reading a struct that a C host filled and sized with struct_size: members are only ever
// appended, so the library copies what the host has and zeroes the rest (NULL, 0).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

// The size of the struct's first version: up to and including its last first-version member.
#define XP_FIRST_VERSION_SIZE(type, lastMember) \
  (offsetof(type, lastMember) + sizeof(static_cast<type*>(nullptr)->lastMember))

// False (and *out untouched) when in is null or smaller than firstVersionSize.
template <typename T>
bool xpReadHostStruct(const T* in, size_t firstVersionSize, T* out) {
  if (in == nullptr || in->struct_size < firstVersionSize) return false;
  std::memset(static_cast<void*>(out), 0, sizeof *out);
  std::memcpy(static_cast<void*>(out), in, std::min(in->struct_size, sizeof *out));
  out->struct_size = sizeof *out;
  return true;
}
