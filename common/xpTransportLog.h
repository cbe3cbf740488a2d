// The transport's log path: printTransportLog formats one line itself (two 1024-byte buffers,
// vsnprintf truncation) and hands it to the process-wide sink; without a sink it writes
// "<line> \n" to standard output. Only level 0 and 1 lines are printed. The installed sink
// hands its lines to the host at the INFO level, so while the host's threshold is below INFO
// (xpLogWants) nothing is formatted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/xpPrintfFormat.h"

void printTransportLog(uint8_t level, const std::string& function, uint32_t line,
                       const char* format, ...) XP_PRINTF_FORMAT(4, 5);

// Whether a line printTransportLog is given at level 0 or 1 would go anywhere now: always
// without a sink (standard output), else while the host's threshold takes INFO lines. A
// request asks it before turning on libcurl's verbose trace, which only such a line shows.
bool transportLinesWanted();

// Installs the sink; the first installation wins, later ones are ignored.
void setLogFunction(std::function<void(std::string&)> sink);
