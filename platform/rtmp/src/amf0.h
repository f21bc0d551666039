// AMF0, the value encoding of RTMP commands and data messages: what the
// client writes, and a reader for the server's answers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace amf0 {

void putNumber(std::vector<uint8_t>& b, double v);
void putBool(std::vector<uint8_t>& b, bool v);
void putString(std::vector<uint8_t>& b, const std::string& s);
void putNull(std::vector<uint8_t>& b);
// A property name inside an object or ECMA array (no type marker).
void putKey(std::vector<uint8_t>& b, const std::string& s);
void beginObject(std::vector<uint8_t>& b);
void beginEcmaArray(std::vector<uint8_t>& b, uint32_t count);
void beginStrictArray(std::vector<uint8_t>& b, uint32_t count);
void endObject(std::vector<uint8_t>& b);

struct Value {
  enum Type { kNumber, kBool, kString, kObject, kNull, kArray, kOther } type = kNull;
  double number = 0;
  std::string text;
  std::vector<std::pair<std::string, Value>> properties;  // objects and ECMA arrays
  std::vector<Value> items;                               // strict arrays
  const Value* find(const std::string& key) const;
};

// Every value in data; false when it is malformed or nested too deep.
bool decodeAll(const uint8_t* data, size_t size, std::vector<Value>* out);

}  // namespace amf0
