// AAF caption data files over libgsf (see aafio.h).
#include "aafio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <map>
#include <mutex>
#include <sstream>

namespace aafio {

namespace {

constexpr uint8_t kAncKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                 0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01};
constexpr uint8_t kFillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                                  0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
constexpr uint8_t kIndexKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                                   0x0D, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
constexpr uint8_t kFileMobId[32] = {0x06, 0x0C, 0x2B, 0x34, 0x02, 0x05, 0x11, 0x01, 0x01, 0x04, 0x10,
                                    0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x33, 0x1A, 0x04, 0x2F, 0x93,
                                    0x01, 0x51, 0x06, 0x0E, 0x2B, 0x34, 0x7F, 0x7F, 0x2A, 0x80};
constexpr uint8_t kTapeMobPrefix[16] = {0x06, 0x0C, 0x2B, 0x34, 0x02, 0x05, 0x11, 0x01,
                                        0x01, 0x04, 0x10, 0x00, 0x13, 0x00, 0x00, 0x00};
constexpr uint8_t kMasterMobPrefix[16] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                                          0x01, 0x01, 0x0F, 0x00, 0x13, 0x00, 0x00, 0x00};
constexpr const char* kDataDef = "01030202-0300-0000-060E-2B3404010101";
constexpr uint32_t kSegmentFrames = 300;

// Names of the storages and streams.
constexpr const char* kHeader = "Header-2";
constexpr const char* kContent = "Content-3b03";
constexpr const char* kEssence = "EssenceData-1902{0}";
constexpr const char* kData = "Data-2702";
constexpr const char* kIndex = "SampleIndex-2B01";
constexpr const char* kProperties = "properties";

void initGsf()
{
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

void put32(std::vector<uint8_t>* v, uint32_t x)
{
  for (int s = 24; s >= 0; s -= 8) v->push_back((uint8_t)(x >> s));
}

void put64(std::vector<uint8_t>* v, uint64_t x)
{
  for (int s = 56; s >= 0; s -= 8) v->push_back((uint8_t)(x >> s));
}

void item(std::vector<uint8_t>* v, uint16_t tag, uint16_t len)
{
  v->push_back((uint8_t)(tag >> 8));
  v->push_back((uint8_t)tag);
  v->push_back((uint8_t)(len >> 8));
  v->push_back((uint8_t)len);
}

std::string hex(const uint8_t* p, size_t n)
{
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

void newGuid(uint8_t out[16])
{
  uuid_t u;
  uuid_generate(u);
  memcpy(out, u, 16);
}

// A CDP without captions (608 null pairs on both fields), for frames that
// have none.
std::vector<uint8_t> blankCdp(uint16_t seq)
{
  std::vector<uint8_t> c = {0x96, 0x69, 19, 0x4F, 0x43, (uint8_t)(seq >> 8), (uint8_t)seq, 0x72, 0xE2,
                            0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80, 0x74, (uint8_t)(seq >> 8), (uint8_t)seq};
  uint8_t sum = 0;
  for (uint8_t b : c) sum = (uint8_t)(sum + b);
  c.push_back((uint8_t)(0x100 - sum));
  return c;
}

// A property set in the stream form of AAF structured storage: byte order
// 'L', version 0x20, the property count, per property its identifier,
// stored form (0x82, data) and size, then the values. Each value here is
// one "name=value" line.
std::string propertySet(const std::string& lines)
{
  std::vector<std::string> values;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) values.push_back(line.substr(0, 0xFFFF));
  std::string out;
  auto le16 = [&](uint32_t v) {
    out += (char)(v & 0xFF);
    out += (char)((v >> 8) & 0xFF);
  };
  out += (char)0x4C;
  out += (char)0x20;
  le16((uint32_t)values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    le16(0x8000u + (uint32_t)i);
    le16(0x82);
    le16((uint32_t)values[i].size());
  }
  for (const std::string& v : values) out += v;
  return out;
}

std::map<std::string, std::string> parsePropertySet(const std::string& set)
{
  std::map<std::string, std::string> m;
  if (set.size() < 4 || (uint8_t)set[0] != 0x4C) return m;
  const uint32_t count = (uint8_t)set[2] | (uint32_t)(uint8_t)set[3] << 8;
  size_t at = 4 + 6 * (size_t)count;
  if (at > set.size()) return m;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t size = (uint8_t)set[4 + 6 * i + 4] | (uint32_t)(uint8_t)set[4 + 6 * i + 5] << 8;
    if (at + size > set.size()) break;
    const std::string v = set.substr(at, size);
    at += size;
    const size_t eq = v.find('=');
    if (eq != std::string::npos) m[v.substr(0, eq)] = v.substr(eq + 1);
  }
  return m;
}

// Streams of at least this size live in full sectors, smaller ones in the
// mini stream. Readers that take one sector size for all streams (mediainfo)
// misread a file that mixes the two: when the essence needs full sectors,
// the other streams are padded to them (a property set ends at its count,
// the index at its closing fill).
constexpr size_t kMiniCutoff = 4096;

bool writeStream(GsfOutfile* parent, const char* name, const std::string& lines, size_t minimum)
{
  std::string text = propertySet(lines);
  if (text.size() < minimum) text.resize(minimum, '\0');
  GsfOutput* s = gsf_outfile_new_child(parent, name, FALSE);
  if (!s) return false;
  const bool ok = gsf_output_write(s, text.size(), (const guint8*)text.data());
  const bool closed = gsf_output_close(s);
  g_object_unref(s);
  return ok && closed;
}

GsfOutfile* storage(GsfOutfile* parent, const char* name)
{
  return GSF_OUTFILE(gsf_outfile_new_child(parent, name, TRUE));
}

bool closeStorage(GsfOutfile* s)
{
  const bool ok = gsf_output_close(GSF_OUTPUT(s));
  g_object_unref(s);
  return ok;
}

bool readAll(GsfInput* in, std::string* out, size_t max)
{
  const gsf_off_t size = gsf_input_size(in);
  if (size < 0 || (size_t)size > max) return false;
  out->resize((size_t)size);
  return size == 0 || gsf_input_read(in, (size_t)size, (guint8*)&(*out)[0]) != nullptr;
}

} // namespace

bool buildElement(const uint8_t* packet, uint32_t dc, uint8_t out[kElementBytes])
{
  if (!packet || dc < 3 || dc > kMaxDataCount || packet[0] != 0x96 || packet[1] != 0x69) return false;
  const uint32_t P = (dc + 6) & ~3u;
  memset(out, 0, kElementBytes);
  memcpy(out, kAncKey, 16);
  const uint32_t L = P + 16;
  out[16] = 0x83;
  out[17] = (uint8_t)(L >> 16);
  out[18] = (uint8_t)(L >> 8);
  out[19] = (uint8_t)L;
  out[21] = 1;
  out[23] = 9;
  out[24] = 1;
  out[25] = 4;
  out[26] = (uint8_t)((dc + 3) >> 8);
  out[27] = (uint8_t)(dc + 3);
  out[28] = (uint8_t)(P >> 24), out[29] = (uint8_t)(P >> 16), out[30] = (uint8_t)(P >> 8), out[31] = (uint8_t)P;
  out[35] = 1;
  out[36] = 0x61;
  out[37] = 0x01;
  out[38] = (uint8_t)dc;
  memcpy(out + 39, packet, dc);
  memcpy(out + 36 + P, kFillKey, 16);
  out[52 + P] = 0x83;
  out[55 + P] = (uint8_t)(200 - P);
  return true;
}

bool checkElement(const uint8_t e[kElementBytes], std::string* messages)
{
  std::string m;
  char b[160];
  bool error = false;
  auto add = [&](const char* text) {
    m += text;
    error = true;
  };
  if (memcmp(e, kAncKey, 16) != 0) add("\nError incorrect ANC key in data start");
  if (e[16] != 0x83) add("\nError incorrect size type, sizes will be wrong");
  if (((uint32_t)e[20] << 8 | e[21]) > 2) add("\nError More then 2 lines of ANC in this KLV");
  if (((uint32_t)e[22] << 8 | e[23]) != 9) add("\nError first ANC packet should be on line 9");
  if (e[24] != 1 && e[24] != 4) {
    snprintf(b, sizeof b, "\nWarning untested wrapping type %d", e[24]);
    add(b);
  }
  if (e[25] != 4) {
    snprintf(b, sizeof b, "\nWarning untested encoding type, expect 0x04 (8 bit), found %d", e[25]);
    add(b);
  }
  if (e[27] != (uint8_t)(e[38] + 3)) {
    snprintf(b, sizeof b, "\nError dwPayloadSampleCount incorrect, expected %d, found %d", (uint8_t)(e[38] + 3), e[27]);
    add(b);
  }
  if (e[21] == 1 && e[19] != (uint8_t)(e[31] + 16)) {
    snprintf(b, sizeof b, "\nError dwKLVSize1 or dwPayloadByteArrayCount incorrect, expected %d, found %d",
             (uint8_t)(e[19] - 16), e[31]);
    add(b);
  }
  if (e[32] != 0 || e[33] != 0 || e[34] != 0 || e[35] != 1) add("\nError marker pre anc data not found");
  if (e[36] != 0x61 || e[37] != 0x01) {
    snprintf(b, sizeof b, "\nError 61 01 marker not correct, found 0x%02X 0x%02X", e[36], e[37]);
    add(b);
  }
  if (e[38] != e[41]) {
    snprintf(b, sizeof b, "\nError - size pre and in anc mismatch 0x%02X != 0x%02X", e[38], e[41]);
    add(b);
  }
  if (e[39] != 0x96 || e[40] != 0x69) {
    snprintf(b, sizeof b, "\nError 96 69 marker not correct, found 0x%02X 0x%02X", e[39], e[40]);
    add(b);
  }
  // The fill item's place follows the element length; bounded by the 256
  // bytes held.
  const uint32_t fill = (uint32_t)e[19] + 20;
  if (fill + 20 > kElementBytes || memcmp(e + fill, kFillKey, 16) != 0) add("\nError incorrect ANC key in data start");
  if (fill + 20 > kElementBytes || e[fill + 16] != 0x83)
    add("\nError incorrect fill size type, fill length will be wrong");
  if (fill + 20 > kElementBytes || (uint32_t)e[fill + 19] + e[19] + 20 != 236) {
    m += "\nError fill size type is wrong\n";
    error = true;
  } else if (error) {
    m += "\n";
  }
  if (messages) *messages += m;
  return !error;
}

std::vector<uint8_t> indexSegment(uint32_t first, uint32_t frameCount, uint32_t rate, uint32_t scale)
{
  const uint32_t E = frameCount > first ? std::min(frameCount - first, kSegmentFrames) : 0;
  std::vector<uint8_t> v(kIndexKey, kIndexKey + 16);
  v.push_back(0x88);
  put64(&v, 97 + 11ull * E);
  uint8_t guid[16];
  newGuid(guid);
  item(&v, 0x3C0A, 16);
  v.insert(v.end(), guid, guid + 16);
  item(&v, 0x3F0B, 8);
  put32(&v, rate);
  put32(&v, scale);
  item(&v, 0x3F0C, 8);
  put64(&v, first);
  item(&v, 0x3F0D, 8);
  put64(&v, E);
  item(&v, 0x3F05, 4);
  put32(&v, 0);
  item(&v, 0x3F06, 4);
  put32(&v, 2);
  item(&v, 0x3F07, 4);
  put32(&v, 1);
  item(&v, 0x3F08, 1);
  v.push_back(0);
  item(&v, 0x3F0A, (uint16_t)std::min<uint32_t>(11 * E + 8, 0xFFFF));
  put32(&v, E);
  put32(&v, 11);
  return v;
}

std::vector<uint8_t> indexEntry(uint64_t streamOffset)
{
  std::vector<uint8_t> v = {0, 0, 0x80};
  put64(&v, streamOffset);
  return v;
}

std::vector<uint8_t> closingFill()
{
  std::vector<uint8_t> v(161, 0);
  memcpy(v.data(), kFillKey, 16);
  v[16] = 0x83;
  v[19] = 0x8D;
  return v;
}

// ---------------------------------------------------------------- writer

struct Writer::Impl {
  std::string path, temp;
  GsfOutfile* root = nullptr;
  GsfOutfile* header = nullptr;
  GsfOutfile* essence = nullptr;
  GsfOutput* data = nullptr;
  std::vector<uint8_t> index;
  uint32_t scale = 1001, rate = 30000, start = 0, frameCount = 0, next = 0;
  uint16_t seq = 0;
  bool failed = false;

  bool writeElement(uint32_t n, const uint8_t* element)
  {
    if (n % kSegmentFrames == 0) {
      const std::vector<uint8_t> seg = indexSegment(n, std::max(frameCount, n + 1), rate, scale);
      index.insert(index.end(), seg.begin(), seg.end());
    }
    if (!gsf_output_write(data, kElementBytes, element)) return false;
    const std::vector<uint8_t> entry = indexEntry((uint64_t)n * kElementBytes);
    index.insert(index.end(), entry.begin(), entry.end());
    return true;
  }
  bool blankUpTo(uint32_t n)
  {
    uint8_t el[kElementBytes];
    while (next < n) {
      const std::vector<uint8_t> c = blankCdp(seq++);
      if (!buildElement(c.data(), (uint32_t)c.size(), el) || !writeElement(next, el)) return false;
      ++next;
    }
    return true;
  }
  void abandon()
  {
    if (data) {
      gsf_output_close(data);
      g_object_unref(data);
      data = nullptr;
    }
    for (GsfOutfile** s : {&essence, &header, &root}) {
      if (*s) {
        gsf_output_close(GSF_OUTPUT(*s));
        g_object_unref(*s);
        *s = nullptr;
      }
    }
    if (!temp.empty()) unlink(temp.c_str());
    temp.clear();
  }
};

Writer::Writer() : m(new Impl) {}

Writer::~Writer()
{
  m->abandon();
  delete m;
}

bool Writer::open(const std::string& path, uint32_t scale, uint32_t rate, uint32_t startFrames, uint32_t frameCount)
{
  initGsf();
  m->abandon();
  if (path.empty() || !rate || !scale) {
    m_error = "no path or rate";
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string tmpl = folder + "/.aafio-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  const int fd = mkstemp(buf.data());
  if (fd < 0) {
    m_error = "cannot create a file in " + folder;
    return false;
  }
  ::close(fd);
  m->temp = buf.data();
  m->path = path;
  m->scale = scale, m->rate = rate, m->start = startFrames, m->frameCount = frameCount;
  m->next = 0;
  m->index.clear();
  GError* err = nullptr;
  GsfOutput* sink = gsf_output_stdio_new(m->temp.c_str(), &err);
  if (!sink) {
    m_error = std::string("cannot write ") + m->temp + (err ? std::string(": ") + err->message : "");
    if (err) g_error_free(err);
    m->abandon();
    return false;
  }
  m->root = gsf_outfile_msole_new_full(sink, 512, 64);
  g_object_unref(sink);
  if (!m->root) {
    m_error = "cannot start the structured storage";
    m->abandon();
    return false;
  }
  gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(m->root), kSignature);
  m->header = storage(m->root, kHeader);
  m->essence = m->header ? storage(m->header, kEssence) : nullptr;
  m->data = m->essence ? gsf_outfile_new_child(m->essence, kData, FALSE) : nullptr;
  if (!m->data) {
    m_error = "cannot create the essence stream";
    m->abandon();
    return false;
  }
  return true;
}

bool Writer::frame(uint32_t n, const uint8_t* area, uint32_t length)
{
  if (!m->data) {
    m_error = "no file open";
    return false;
  }
  if (n < m->next) {
    m_error = "frame " + std::to_string(n) + " comes after frame " + std::to_string(m->next - 1);
    return false;
  }
  if (!area || length < 7 || (uint32_t)area[6] + 7 > length) {
    m_error = "frame " + std::to_string(n) + ": the caption area is shorter than its packet";
    return false;
  }
  uint8_t el[kElementBytes];
  if (!buildElement(area + 7, area[6], el)) {
    m_error = "frame " + std::to_string(n) + ": a caption packet of " + std::to_string(area[6]) +
              " bytes does not fit a frame element (at most 197)";
    return false;
  }
  if (!m->blankUpTo(n) || !m->writeElement(n, el)) {
    m_error = "cannot write the essence";
    m->failed = true;
    return false;
  }
  m->next = n + 1;
  return true;
}

bool Writer::close()
{
  if (!m->data) {
    m_error = "no file open";
    return false;
  }
  bool ok = !m->failed && m->blankUpTo(m->frameCount);
  ok = gsf_output_close(m->data) && ok;
  g_object_unref(m->data);
  m->data = nullptr;
  const uint32_t frames = m->next;
  const std::vector<uint8_t> fill = closingFill();
  m->index.insert(m->index.end(), fill.begin(), fill.end());
  const size_t pad = (size_t)frames * kElementBytes >= kMiniCutoff ? kMiniCutoff : 0;
  if (m->index.size() < pad) m->index.resize(pad, 0);
  GsfOutput* idx = gsf_outfile_new_child(m->essence, kIndex, FALSE);
  ok = idx && gsf_output_write(idx, m->index.size(), m->index.data()) && ok;
  if (idx) {
    ok = gsf_output_close(idx) && ok;
    g_object_unref(idx);
  }
  uint8_t guid[16];
  newGuid(guid);
  uint8_t masterId[32], tapeId[32];
  memcpy(masterId, kMasterMobPrefix, 16);
  memcpy(masterId + 16, guid, 16);
  newGuid(guid);
  memcpy(tapeId, kTapeMobPrefix, 16);
  memcpy(tapeId + 16, guid, 16);
  const std::string rateText = std::to_string(m->rate) + "/" + std::to_string(m->scale);
  ok = writeStream(m->essence, kProperties, "Class=0D01010101012300\nMobID=" + hex(kFileMobId, 32) + "\n", pad) && ok;
  ok = closeStorage(m->essence) && ok;
  m->essence = nullptr;

  uint32_t fps = m->rate <= 20000 ? m->rate : m->rate / 1001;
  bool drop = m->scale == 1001;
  if (fps == 23 || fps == 29 || fps == 59) fps += 1, drop = true;
  const size_t slash = m->path.rfind('/');
  std::string name = slash == std::string::npos ? m->path : m->path.substr(slash + 1);
  if (name.rfind('.') != std::string::npos && name.rfind('.') > 0) name = name.substr(0, name.rfind('.'));
  GsfOutfile* content = storage(m->header, kContent);
  if (content) {
    const std::string mobs[3] = {
      "Class=0D01010101013600\nMobID=" + hex(masterId, 32) + "\nName=" + name + "\nSlot=1\nSlotDataDef=" + kDataDef +
        "\nSlotSourceMob=" + hex(kFileMobId, 32) + "\nSlotSourceSlot=1\nPhysicalNumber=1\nEditRate=" + rateText +
        "\nLength=" + std::to_string(frames) + "\n",
      "Class=0D01010101013700\nMobID=" + hex(kFileMobId, 32) + "\nName=Data File\nDescriptor=0D01010101015C00\n"
      "SampleRate=" + rateText + "\nLength=" + std::to_string(frames) + "\nSlot=1\nSlotClass=0D01010101013B00\n"
      "EditRate=" + rateText + "\nOrigin=0\nPhysicalNumber=1\nSegment=0D01010101011100\nSegmentDataDef=" + kDataDef + "\n",
      "Class=0D01010101013700\nMobID=" + hex(tapeId, 32) + "\nName=Brantor\nDescriptor=0D01010101012E00\n"
      "TimecodeSlot=1\nEditRate=" + rateText + "\nLength=" + std::to_string(frames) + "\nTimecodeStart=" +
        std::to_string(m->start) + "\nTimecodeFps=" + std::to_string(fps) + "\nTimecodeDrop=" + (drop ? "1" : "0") +
        "\nNilSlot=2\nNilSlotDataDef=" + kDataDef + "\nPhysicalNumber=1\n"};
    for (int i = 0; i < 3; ++i) {
      const std::string sname = "Mobs-1901{" + std::to_string(i) + "}";
      GsfOutfile* mob = storage(content, sname.c_str());
      ok = mob && writeStream(mob, kProperties, mobs[i], pad) && ok;
      if (mob) ok = closeStorage(mob) && ok;
    }
    ok = closeStorage(content) && ok;
  } else {
    ok = false;
  }
  ok = writeStream(m->header, kProperties,
                   "Class=0D01010101012F00\nCompanyName=Corvane Technologies\nProductName=Brantor.ws\n"
                   "ProductVersion=8.0.0.154\nProductVersionType=1\nProductID=" + std::string(32, '0') + "\n",
                   pad) && ok;
  ok = closeStorage(m->header) && ok;
  m->header = nullptr;
  ok = gsf_output_close(GSF_OUTPUT(m->root)) && ok;
  g_object_unref(m->root);
  m->root = nullptr;
  if (ok) {
    // The signature goes into the file header's class field as well.
    FILE* f = fopen(m->temp.c_str(), "r+b");
    ok = f && fseek(f, 8, SEEK_SET) == 0 && fwrite(kSignature, 1, 16, f) == 16;
    if (f) ok = fclose(f) == 0 && ok;
  }
  if (ok && rename(m->temp.c_str(), m->path.c_str()) != 0) ok = false;
  if (!ok) {
    m_error = "cannot finish " + m->path;
    unlink(m->temp.c_str());
  }
  m->temp.clear();
  return ok;
}

// ---------------------------------------------------------------- reader

struct Reader::Impl {
  GsfInfile* root = nullptr;
  GsfInput* data = nullptr;
  gsf_off_t size = 0;
  void release()
  {
    if (data) g_object_unref(data);
    if (root) g_object_unref(root);
    data = nullptr;
    root = nullptr;
  }
};

Reader::Reader() : m(new Impl) {}

Reader::~Reader()
{
  m->release();
  delete m;
}

int Reader::open(const std::string& path)
{
  initGsf();
  m->release();
  GError* err = nullptr;
  GsfInput* in = gsf_input_stdio_new(path.c_str(), &err);
  if (!in) {
    m_error = path + ": Can not open as AAF";
    if (err) g_error_free(err);
    return 1;
  }
  m->root = gsf_infile_msole_new(in, &err);
  g_object_unref(in);
  if (!m->root) {
    m_error = path + ": Can not open as AAF";
    if (err) g_error_free(err);
    return 1;
  }
  guint8 clsid[16] = {};
  if (!gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(m->root), clsid) || memcmp(clsid, kSignature, 16) != 0) {
    m_error = path + ": Can not open as AAF";
    m->release();
    return 1;
  }
  m->data = gsf_infile_child_by_vname(m->root, kHeader, kEssence, kData, nullptr);
  if (!m->data) {
    m_error = "No EssenceData objects found";
    return 2;
  }
  m->size = gsf_input_size(m->data);
  m_frames = m->size > 0 ? (uint32_t)std::min<gsf_off_t>(m->size / (gsf_off_t)kElementBytes, 0xFFFFFFF0) : 0;
  if (GsfInput* p = gsf_infile_child_by_vname(m->root, kHeader, kContent, "Mobs-1901{1}", kProperties, nullptr)) {
    std::string text;
    if (readAll(p, &text, 65536)) {
      const auto props = parsePropertySet(text);
      const auto it = props.find("SampleRate");
      unsigned r = 0, s = 0;
      if (it != props.end() && sscanf(it->second.c_str(), "%u/%u", &r, &s) == 2 && r && s) m_rate = r, m_scale = s;
    }
    g_object_unref(p);
  }
  return 0;
}

int Reader::frame(uint32_t n, uint8_t* area, uint32_t* length)
{
  if (!m->data || !area || !length) return -1;
  const gsf_off_t at = (gsf_off_t)n * (gsf_off_t)kElementBytes;
  if (at + (gsf_off_t)kElementBytes > m->size) return -1;
  uint8_t el[kElementBytes];
  if (gsf_input_seek(m->data, at, G_SEEK_SET) || !gsf_input_read(m->data, kElementBytes, el)) return -1;
  std::string messages;
  checkElement(el, &messages);
  if (!messages.empty()) fputs(messages.c_str(), stdout);
  // The packet must lie inside the element it came in.
  if (el[38] > kMaxDataCount) {
    printf("\nError frame %u: data count %u does not fit an element\n", n, el[38]);
    return -2;
  }
  memset(area, 0x80, 4);
  memcpy(area + 4, el + 36, 217);
  *length = (uint32_t)area[6] + 7;
  return 0;
}

} // namespace aafio
