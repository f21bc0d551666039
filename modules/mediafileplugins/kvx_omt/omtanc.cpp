#include "omtanc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tinyxml.h>

#include <algorithm>
#include <vector>

namespace omtanc {
namespace {

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
void put16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
uint32_t round4(uint32_t v) { return (v + 3) & ~3u; }

std::string hex2(uint32_t v)
{
  char b[8];
  snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

int hexDigit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string blockToXml(const uint8_t* block, uint32_t length)
{
  TiXmlDocument doc;
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
  TiXmlElement* root = new TiXmlElement("anc:AncillaryCapture");
  root->SetAttribute("xmlns:anc", "urn:anc:1.0");
  root->SetAttribute("version", "1.0");
  doc.LinkEndChild(root);
  if (block && length > 8) {
    const uint32_t count = be16(block + 6);
    uint32_t at = 8;
    for (uint32_t n = 0; n < count && at + 14 <= length; ++n) {
      const uint32_t line = be16(block + at);
      const uint32_t wrap = block[at + 2];
      const uint32_t samples = be16(block + at + 4);
      if (at + 17 > length) break;
      const uint32_t did = block[at + 14], sdid = block[at + 15], dc = block[at + 16];
      TiXmlElement* p = new TiXmlElement("anc:packet");
      p->SetAttribute("did", hex2(did).c_str());
      p->SetAttribute("sdid", hex2(sdid).c_str());
      if (wrap == 2 || wrap == 3) p->SetAttribute("field", wrap == 2 ? "1" : "2");
      p->SetAttribute("line", int(line));
      p->SetAttribute("stream", wrap >= 0x11 && wrap <= 0x14 ? "HANC" : "VANC");
      const uint32_t bytes = samples >= 3 ? std::min(dc, samples - 3) : 0;
      if (samples >= 3 && at + 17 + bytes <= length) {
        std::string text;
        for (uint32_t i = 0; i < bytes; ++i) text += (i ? " " : "") + hex2(block[at + 17 + i]);
        TiXmlElement* payload = new TiXmlElement("anc:payload");
        payload->LinkEndChild(new TiXmlText(text.c_str()));
        p->LinkEndChild(payload);
      }
      root->LinkEndChild(p);
      at += 14 + round4(samples);
    }
  }
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  doc.Accept(&printer);
  return printer.Str();
}

int32_t xmlToBlock(const char* xml, uint8_t* block)
{
  if (!xml || !block) return -1;
  TiXmlDocument doc;
  doc.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) return -1;
  const TiXmlElement* root = doc.RootElement();
  if (!root || strcmp(root->Value(), "anc:AncillaryCapture") != 0) return -1;
  memset(block, 0, kBlockBytes);
  memset(block, 0x80, 4);
  std::vector<const TiXmlElement*> packets;
  for (const TiXmlElement* p = root->FirstChildElement("anc:packet"); p; p = p->NextSiblingElement("anc:packet"))
    packets.push_back(p);
  if (packets.empty()) return 4;
  uint32_t estimate = 8;
  for (const TiXmlElement* p : packets) {
    const TiXmlElement* payload = p->FirstChildElement("anc:payload");
    const char* t = payload ? payload->GetText() : nullptr;
    if (t) estimate = (estimate + uint32_t((strlen(t) + 1) / 3) + 20) & ~3u;
  }
  if (estimate > kBlockBytes) return -1;
  uint32_t at = 8, count = 0;
  for (const TiXmlElement* p : packets) {
    const char* did = p->Attribute("did");
    const char* sdid = p->Attribute("sdid");
    const TiXmlElement* payload = p->FirstChildElement("anc:payload");
    const char* t = payload ? payload->GetText() : nullptr;
    if (!did || !sdid || !t || !*t) continue;
    std::vector<uint8_t> bytes;
    for (const char* s = t;;) {
      while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
      if (!s[0] || !s[1]) break;
      const int hi = hexDigit(s[0]), lo = hexDigit(s[1]);
      if (hi < 0 || lo < 0) break;
      bytes.push_back(uint8_t(hi << 4 | lo));
      s += 2;
    }
    if (bytes.empty()) continue;
    const char* lineText = p->Attribute("line");
    const uint32_t line = lineText ? uint32_t(strtoul(lineText, nullptr, 10)) : 21;
    const char* field = p->Attribute("field");
    uint32_t wrap = !field ? 1 : strcmp(field, "2") == 0 ? 3 : 2;
    const char* stream = p->Attribute("stream");
    if (stream && strcmp(stream, "HANC") == 0) wrap += 0x10;
    const uint32_t dc = uint32_t(bytes.size() % 256);
    const uint32_t samples = dc + 3;
    if (at + 14 + round4(samples) > kBlockBytes) break;
    uint8_t* o = block + at;
    put16(o, line);
    o[2] = uint8_t(wrap);
    o[3] = 4;
    put16(o + 4, samples);
    o[14] = uint8_t(strtoul(did, nullptr, 16));
    o[15] = uint8_t(strtoul(sdid, nullptr, 16));
    o[16] = uint8_t(dc);
    memcpy(o + 17, bytes.data(), dc);
    at += 14 + round4(samples);
    ++count;
  }
  put16(block + 4, at - 6);
  put16(block + 6, count);
  return int32_t(at);
}

}  // namespace omtanc
