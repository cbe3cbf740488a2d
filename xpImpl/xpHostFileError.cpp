#include "xpImpl/xpHostFileError.h"

namespace {
thread_local int32_t tError = 0;
}  // namespace

void xpHostFileError::note(int32_t error) { tError = error; }

int32_t xpHostFileError::take() {
  const int32_t error = tError;
  tError = 0;
  return error;
}
