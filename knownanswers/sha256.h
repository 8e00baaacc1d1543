// SHA-256, for the digest that tells whether two reports ran one table.
#pragma once

#include <string>

// The digest of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(const std::string& bytes);
