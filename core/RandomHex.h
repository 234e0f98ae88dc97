// Bytes from the kernel's cryptographic generator as lower-case hexadecimal text: nonces no peer
// can foresee (Digest challenges and client nonces).
#pragma once

#include <cstddef>
#include <string>

// 2 × `bytes` digits; empty when the generator failed.
std::string RandomHex(size_t bytes);
