// xpHostFileError: the host's error number behind a file callback that just failed, handed
// from the C file adapter (which asks the host's get_file_error) to the task's file on the
// same thread. A C++ host's file objects have no such call, so for them it stays 0.
// Thread-local; each take clears it.
#pragma once

#include <cstdint>

class xpHostFileError {
 public:
  static void note(int32_t error);
  // The number noted on this thread since the last take, 0 for none.
  static int32_t take();
};
