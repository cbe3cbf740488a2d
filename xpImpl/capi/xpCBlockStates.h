// The block state list between its C form (count entries of XPUPLOAD_BLOCK_STATE_SIZE bytes
// in one array) and the class's (one 20-byte string per entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes list.size() entries to out. Each entry takes its own slot; an entry of another length
// (the library makes none) is cut or padded with zeros instead of shifting the ones after it.
void xpCopyBlockStates(const std::vector<std::string>& list, uint8_t* out);
std::vector<std::string> xpSplitBlockStates(const uint8_t* states, size_t count);
