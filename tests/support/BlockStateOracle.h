// The block state list of a byte string computed with OpenSSL's own SHA-1: the SHA_CTX words
// after each whole 512 KiB block (least significant byte first), then the standard digest.
// An independent check of xpSHA1 and of the hashing service. Pure function, any thread.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> blockStateOracle(const std::string& data);
