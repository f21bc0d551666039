// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string kvBase64Encode(const uint8_t* data, size_t size);
