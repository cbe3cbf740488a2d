// User-visible texts for the library's error codes (Chinese and English tables) and the
// Chinese bracketed form used by the control packet. Tables are read-only after load.
#pragma once

#include <cstdint>
#include <string>

// "" for 0; the table text in the chosen language; "server is busy" / "服务繁忙" otherwise.
std::string getErrorMessage(int32_t code, bool english);
// "" for 0; "(code)text" from the bracketed set, or a generic business/network text.
std::string formatErrorMessage(int32_t code);

// The fixed message of a task whose file cannot be used at its start (code 10006).
extern const char* const kOpenFileFailedMessage;
