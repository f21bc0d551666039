// Opening of the playlist plug-in: the list grammars and the timeline of
// their members.
#include "XmlClass.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include <tinyxml2.h>

#include "cardscan.h"
#include "tamsflow.h"
#include "tsrhls.h"
#include "tsrtams.h"
#include "kvcfg.h"
#include "kvlog.h"
#include "kvmem.h"
#include "kvos.h"
#include "xjqutil.h"

namespace {

// The general failure code: Open and readFlow answer it when no more exact code is known.
constexpr uint32_t kFail = 0xFFFFFFFFu;
// finish answers this when m_AllocAStream gives no stream holder, and Open hands it on after
// closing.
constexpr uint32_t kNoMemory = 0xE8022007u;
constexpr size_t kFlowCap = 1u << 20; // flow documents are read up to 1 MiB


// The dot is kept in the result, and only a dot behind the last slash counts: "/x/A.XML" gives
// ".xml", while "/a.b/clip" gives an empty string because its dot belongs to the folder.
std::string lowerExtension(const std::string& path)
{
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string e = path.substr(dot);
  for (char& c : e) c = char(tolower(static_cast<unsigned char>(c)));
  return e;
}

// The closing slash is kept so that callers can append a name as plain text. A path without a
// slash gives an empty string, and the joined name then stays relative.
std::string folderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The extension alone does not decide for .smi: the document has to load and have a smil root with
// a body directly under it. This parses the whole file, so CheckFile calls it for that extension
// only.
bool isSmil(const char* path)
{
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* s = doc.FirstChildElement("smil");
  return s && s->FirstChildElement("body");
}

// Never null, even for a missing element or one without text, so the result can go straight into a
// std::string or be tested by its first character.
const char* textOf(const tinyxml2::XMLElement* e)
{
  const char* t = e ? e->GetText() : nullptr;
  return t ? t : "";
}

// Bytes of one sample in the frames: the block align's share of a channel
// when it holds the sample, else the sample size.
uint32_t sampleBytes(const XJQAUDIO& a)
{
  // 24-bit stereo with a block align of 8 gives packed 3 and a share of 4, so 4 bytes. With a
  // block align of 6 the share is 3. A block align of 0 has a share below packed and falls back to
  // 3.
  const uint32_t ch = a.wfx.channels, packed = (a.wfx.bitsPerSample + 7u) / 8u;
  if (ch && a.wfx.blockAlign % ch == 0 && a.wfx.blockAlign / ch >= packed && a.wfx.blockAlign / ch <= 4)
    return a.wfx.blockAlign / ch;
  return packed;
}

} // namespace

// The text is passed as an argument and not as the format, so a percent sign in a file name or
// address is printed as it stands.
void CMFXml::warn(const std::string& text) { ErrFmtOut(0x80000000u, 0, 0, "WARNING(kvx_xml): %s\n", text.c_str()); }

// Decides by name alone except for .smi, which is opened. A null or empty path is taken.
uint32_t CMFXml::CheckFile(const char* path, uint32_t flags)
{
  if (!path || !*path) return MF_CHECK_TAKE;
  if (strncmp(path, "tams://", 7) == 0 || strncmp(path, "tamss://", 8) == 0)
    return strstr(path, "segments") ? MF_CHECK_REFUSE : MF_CHECK_TAKE;
  // Unlike Open, which goes by the start of the extension, this asks for the exact one: ".m3u8" is
  // not in the list, so a playlist is taken only through the flag at the end.
  const std::string ext = lowerExtension(path);
  if (ext == ".xml" || ext == ".clip" || ext == ".tams") return MF_CHECK_TAKE;
  if (ext == ".smi") return isSmil(path) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
  return (flags & 0x80000000u) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
}

// Sets a complete default format, which the first member that opens replaces. The numbers depend
// on each other: 720 pixels of 3 bytes make lines of 2160, 480 lines make 1036800, and 1296000 for
// the picture plus 96000 for the sound make the largest frame of 1392000.
CMFXml::CMFXml(uint32_t openArg) : CAMediaFile(openArg)
{
  XJQVIDEO& v = m_vidInfo;
  v.bmi.size = 40;
  v.bmi.width = 720;
  v.bmi.height = 480;
  v.bmi.planes = 1;
  v.bmi.bitCount = 24;
  v.bmi.sizeImage = 1036800;
  v.bytesPerLine = 2160;
  v.suggestedBufferSize = 1296000;
  v.scale = 1001;
  v.rate = 30000;
  v.fccType = XJQ_FCC('v', 'i', 'd', 's');
  xjqAudioInitPcm(&m_audInfo, 48000, 2, 16);
  m_audInfo.suggestedBufferSize = 96000;
  m_audInfo.sampleSize = 4;
  m_audInfo.quality = -1;
  XJQSYSTEM& s = m_sysInfo;
  s.framePeriodUs = 33366;
  s.dataRate = 226594;
  s.ioAlignment = 2048;
  s.largestFrame = 1392000;
  s.width = 720;
  s.height = 480;
  s.scale = 1001;
  s.rate = 30000;
  snprintf(s.typeName, sizeof s.typeName, "xml");
  snprintf(v.name, sizeof v.name, "xml");
  snprintf(m_audInfo.name, sizeof m_audInfo.name, "xml");
  s.fileType = v.fileType = m_audInfo.fileType = 129;
  m_startTC = m_startTC2 = 0;
  m_tcType = m_ltcTcType = m_vitcTcType = -1;
  uint32_t value = 1;
  // A non-zero answer means the setting was not read. The default is then assigned again, in case
  // the failed call touched the variable, and passed back with 1 as the last argument.
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\XML", "UsePresigned", &value, 0) != 0) {
    value = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\XML", "UsePresigned", &value, 1);
  }
  value = 0;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\XML", "DisableAudio", &value, 0) != 0) {
    value = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\XML", "DisableAudio", &value, 1);
  }
  // readFlow looks at this before it opens a separate audio flow. addClip does not, so sound
  // inside the video members is still described.
  m_disableAudio = value != 0;
}

CMFXml::~CMFXml()
{
  // An exception that leaves a destructor ends the program, so anything thrown while closing is
  // caught and only logged.
  try {
    Close();
  } catch (...) {
    warn("EXCEPTION: deconstruct XML reader ");
  }
}

// Answers 0 when the timeline is ready, else an error code. One reader fills m_clips according to
// the name, then finish derives the stream records from the totals. Failures from the reading step
// on go through Close, so no member handle stays open.
uint32_t CMFXml::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                      uint32_t flagsAndAttributes, uint32_t fileType)
{
  Close();
  m_clips.clear();
  m_currentVideo = m_currentAudio = 0;
  // With this false, the next member that opens supplies the masks and the formats. Left true from
  // an earlier open, the new list would be described by the old list's records.
  m_infoSet = false;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  if (m_fCreateFile()) return kFail; // nothing is written
  // Members are chosen by their own names: the list's type code is not
  // passed on (it would name this plug-in again).
  m_memberType = (m_openFileType & ~0x2FFFFu) | 0x50000u;
  const std::string path = m_fileName;
  std::string ext = lowerExtension(path);
  bool read = false;
  // The address test comes first, so a tams address is read as a flow whatever its ending. The
  // rfind calls with position 0 test how the extension starts: ".tams" and ".tam" both pass.
  if (strncasecmp(name, "tams://", 7) == 0 || strncasecmp(name, "tamss://", 8) == 0 || ext.rfind(".tam", 0) == 0) {
    // This reader answers a code instead of a bool so that a refused or failed request reaches the
    // caller as its own error.
    const uint32_t r = readFlow(name);
    if (r) {
      Close();
      return r;
    }
    read = true;
  } else if (ext.rfind(".clip", 0) == 0) read = readOpenClip(path);
  else if (ext.rfind(".xml", 0) == 0) read = readCard(path);
  else if (ext.rfind(".smi", 0) == 0) read = readSmil(path);
  else if (ext.rfind(".m3u8", 0) == 0) read = readPlaylist(path);
  else return kFail;
  // The readers can answer true without having added anything, for example when no member opened,
  // so the empty list is tested separately.
  if (!read || m_clips.empty()) {
    Close();
    return kFail;
  }
  // Has to follow the last addClip and any audio flow, because it copies the summed lengths and
  // the final sound format into the stream holders.
  const uint32_t r = finish();
  if (r) {
    Close();
    return r;
  }
  mfSetMediaInfo(m_fileName, this);
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\nkvx_xml(%s)  ", m_fileName);
  return 0;
}

// Turns each span path into a member in document order. True means only that the document had the
// expected structure; whether anything opened shows in m_clips.
bool CMFXml::readOpenClip(const std::string& path)
{
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    warn("The clip file does not load: " + path);
    return false;
  }
  const tinyxml2::XMLElement* clip = doc.FirstChildElement("clip");
  const tinyxml2::XMLElement* tracks = clip ? clip->FirstChildElement("tracks") : nullptr;
  if (!tracks) {
    warn("The clip file has no clip/tracks: " + path);
    return false;
  }
  const std::string folder = folderOf(path);
  int videoTracks = 0, audioTracks = 0;
  for (const tinyxml2::XMLElement* t = tracks->FirstChildElement(); t; t = t->NextSiblingElement()) {
    const tinyxml2::XMLElement* type = t->FirstChildElement("trackType");
    if (!type) continue;
    const std::string kind = textOf(type);
    // Each counter moves only for its own kind, and the old value is compared: the third video
    // track sees 2 and is skipped, as is the seventeenth audio track. Tracks of other kinds are
    // always skipped.
    if (kind == "video" ? videoTracks++ >= 2 : kind == "audio" ? audioTracks++ >= 16 : true) continue;
    const tinyxml2::XMLElement* feeds = t->FirstChildElement("feeds");
    // Children of feeds and of spans are taken whatever their element name is; only the path
    // inside a span is looked up by name.
    for (const tinyxml2::XMLElement* f = feeds ? feeds->FirstChildElement() : nullptr; f; f = f->NextSiblingElement()) {
      const tinyxml2::XMLElement* spans = f->FirstChildElement("spans");
      if (!spans) continue;
      for (const tinyxml2::XMLElement* s = spans->FirstChildElement(); s; s = s->NextSiblingElement()) {
        const tinyxml2::XMLElement* p = s->FirstChildElement("path");
        // Without this test an empty path would hand the folder itself to addClip.
        if (!p || !*textOf(p)) continue;
        // Relative to the folder of the clip file, joined as text.
        addClip(folder + textOf(p));
      }
    }
  }
  return true;
}

// The XML file serves to locate the card: the root is searched from its folder, and the clips then
// come from the scan in the order scanCard lists them.
bool CMFXml::readCard(const std::string& path)
{
  const std::string root = card::cardRoot(folderOf(path), "XDROOT");
  if (root.empty()) return false; // not a card description: another plug-in's XML
  if (!kvOSFileExists((root + "/MEDIAPRO.XML").c_str())) {
    warn("The card has no MEDIAPRO.XML: " + root);
    return false;
  }
  std::vector<card::Clip> clips;
  card::scanCard(path, &clips);
  for (const card::Clip& c : clips)
    if (!c.path.empty() && c.kind == 1) addClip(c.path);
  return true;
}

// The edit list gives the order and the card scan gives the paths. A clip named twice becomes two
// members, each with a handle of its own.
bool CMFXml::readSmil(const std::string& path)
{
  const std::string folder = folderOf(path);
  std::string root = card::cardRoot(folder, "BPAV");
  if (root.empty()) root = card::cardRoot(folder, "XDROOT");
  // The index file is required only when a card root was found. Without a root the clip list stays
  // empty, every reference ends in a warning, and Open fails on the empty timeline.
  if (!root.empty() && !kvOSFileExists((root + "/MEDIAPRO.XML").c_str())) {
    warn("The card has no MEDIAPRO.XML: " + root);
    return false;
  }
  std::vector<card::Clip> refs, clips;
  card::parseSmil(path, &refs);
  if (!root.empty()) card::scanCard(path, &clips);
  for (const card::Clip& r : refs) {
    // The length test keeps a reference with an empty or short identifier from matching a clip
    // whose identifier is just as empty.
    auto it = std::find_if(clips.begin(), clips.end(),
                           [&](const card::Clip& c) { return c.kind == 1 && c.umid.size() == 64 && c.umid == r.umid; });
    if (it != clips.end()) addClip(it->path);
    else warn("The edit list names a clip the card does not hold: " + r.umid);
  }
  return true;
}

// Answers 0 once at least one member is open. The flow document comes from a file or a store; the
// addresses of the segment lists are built from it, and readSegmentList turns such a list into
// members.
uint32_t CMFXml::readFlow(const std::string& opened)
{
  const bool local = strncasecmp(opened.c_str(), "tams", 4) != 0;
  std::string text;
  if (local) {
    KVHANDLE h = kvOSCreateFile(opened.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, nullptr);
    if (h == KV_INVALID_HANDLE_VALUE) {
      const uint32_t e = kvOSGetLastError();
      ErrOut("ERROR: Unable to open <%s>, error %d 0x%08X ", opened.c_str(), int(e), e);
      return kFail;
    }
    // A document longer than the buffer is cut at 1 MiB. The text is then shortened to the bytes
    // actually read, so the parser sees no trailing zeros.
    text.assign(kFlowCap, '\0');
    uint32_t got = 0;
    kvOSReadFile(h, &text[0], uint32_t(text.size()), &got, nullptr);
    kvOSCloseFile(h);
    text.resize(got);
  } else {
    std::vector<uint8_t> body;
    std::string error;
    // A failed request ends here only if it brought no status of 400 or more, or no body. A 403
    // with a JSON body goes on to the parser, which lets the tests below pick the message.
    long status = 0;
    // A store's error answer still carries its JSON.
    if (!tsr::HLSHttpGet(tams::webAddress(opened), 0, 0, kFlowCap, &body, nullptr, &error, &status) &&
        (status < 400 || body.empty())) {
      ErrOut("ERROR: Unable to open <%s>: %s ", tsr::HLSLogUrl(tams::webAddress(opened)).c_str(), error.c_str());
      return kFail;
    }
    text.assign(body.begin(), body.end());
  }
  tams::Flow flow;
  if (!tams::parseFlow(text, &flow)) {
    warn("The flow document is not JSON: " + opened);
    return kFail;
  }
  // Tested before the status so that a refusal gets its own code and not the plain negated status.
  if (!flow.denied.empty()) {
    if (flow.denied == "Forbidden") ErrOut("\nError: opening file,  <%s> response message = Forbidden ", opened.c_str());
    else ErrOut("\nError: opening file, <%s> response message = unauthorized ", opened.c_str());
    ErrOut("CMFXml::Open(0x%lX)", 0xE8023012ul);
    return 0xE8023012u;
  }
  if (flow.status >= 400) {
    ErrOut("\nError: opening file, response code = %d ", int(flow.status));
    // The status is negated into the unsigned result: 404 becomes 0xFFFFFE6C. As it is never 0,
    // Open sees it as a failure.
    return uint32_t(-flow.status);
  }
  // A document kept in a file says which store its flows are in; its own
  // folder is no store.
  std::string address = opened;
  if (local) {
    const std::string folder = tams::storeFolder(flow.store);
    if (folder.empty()) {
      ErrOut("ERROR: The flow document <%s> names no media store: \"store\" must give its flows address "
             "(tams://, tamss://, http:// or https:// and a host)",
             opened.c_str());
      return kFail;
    }
    std::string id = flow.id;
    if (id.empty()) {
      // The file name without its extension stands in for the id: in "/a/flow1.tams" the name
      // starts at 3 and the dot is at 8, which gives the five letters "flow1". A dot in a folder
      // name lies before the start and is ignored.
      const size_t slash = opened.find_last_of('/'), dot = opened.rfind('.');
      const size_t from = slash == std::string::npos ? 0 : slash + 1;
      id = opened.substr(from, dot != std::string::npos && dot > from ? dot - from : std::string::npos);
    }
    address = folder + id;
  }
  // The segments are opened by the plug-in of the flow's container.
  m_memberType = tams::mimeToFileType(flow.container);
  if (!flow.videoFlow.empty()) {
    // The video flow's segments are handed on as a flow's own are, so only
    // the segment a read needs is fetched; a list that cannot be read so
    // is left to the plug-in of its container as one stream.
    const std::string list = tams::segmentsAddress(address, flow.videoFlow);
    if (!readSegmentList(list) && m_clips.empty()) addClip(list);
    // Comes after the video members on purpose: addClip sets m_audInfo and m_audioMask from the
    // first member, and openAudioFlow then overwrites both. In the other order the separate sound
    // would be lost.
    if (!flow.audioFlow.empty() && !m_disableAudio && !m_clips.empty())
      openAudioFlow(tams::segmentsAddress(address, flow.audioFlow));
  } else {
    // Without a separate video flow the opened flow's own segments are used. If the document gives
    // no id, the last part of its address serves.
    std::string id = flow.id;
    if (id.empty()) {
      const size_t slash = address.find_last_of('/');
      id = slash == std::string::npos ? address : address.substr(slash + 1);
    }
    // The result is not needed here, as the test of m_clips below decides.
    readSegmentList(tams::segmentsAddress(address, id));
  }
  return m_clips.empty() ? kFail : 0;
}

// Each segment name in the list becomes a member. Relative names are resolved against the
// playlist's folder, and the lines are also written to the log as they are cut.
bool CMFXml::readPlaylist(const std::string& path)
{
  KVHANDLE h = kvOSCreateFile(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) {
    const uint32_t e = kvOSGetLastError();
    ErrOut("ERROR: Unable to open <%s>, error %d 0x%08X ", path.c_str(), int(e), e);
    return false;
  }
  int64_t size = 0;
  // An unknown or zero size is read as up to 1 MiB, and a known one is capped at 16 MiB.
  if (kvOSGetFileSizeEx(h, &size) < 0 || size <= 0) size = 1 << 20;
  std::string text(size_t(std::min<int64_t>(size, 16 << 20)), '\0');
  uint32_t got = 0;
  kvOSReadFile(h, &text[0], uint32_t(text.size()), &got, nullptr);
  kvOSCloseFile(h);
  text.resize(got);
  const std::string folder = folderOf(path);
  // Decided once for the whole list, since it changes which tag stands directly before the name.
  // In "#EXTINF:4,", "#EXT-X-BYTERANGE:100@0", "a.ts" on three lines, the name follows the second
  // tag and the EXTINF piece holds none.
  const bool byteRange = text.find("BYTERANGE") != std::string::npos;
  size_t at = 0;
  std::string last;
  while (at < text.size()) {
    // The text is cut at each "#", so a piece holds a tag and whatever lines follow it:
    // "EXTINF:4,", a line end and "a.ts".
    size_t next = text.find('#', at);
    const std::string chunk = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next == std::string::npos ? text.size() : next + 1;
    if (chunk.empty()) continue;  // a run of "#" is one cut
    ErrOut(" %s\n", chunk.c_str());
    const bool names = byteRange ? chunk.find("EXT-X-BYTERANGE") != std::string::npos
                                 : chunk.find("EXTINF") != std::string::npos;
    if (!names) continue;
    const size_t nl = chunk.find_first_of("\r\n");
    if (nl == std::string::npos) continue;
    // Skips the whole run of line ends, which covers CR LF pairs and blank lines between the tag
    // and the name.
    size_t from = chunk.find_first_not_of("\r\n", nl);
    if (from == std::string::npos) continue;
    // When no line end follows the name, npos minus from is still larger than what is left, and
    // substr stops at the end of the piece.
    const std::string seg = chunk.substr(from, chunk.find_first_of("\r\n", from) - from);
    if (seg.empty()) continue;
    // Byte ranges of one file name that file once.
    if (seg == last) continue;
    // Only neighbouring repeats are dropped; a file that returns after another one is added again.
    last = seg;
    addClip(seg[0] == '/' ? seg : folder + seg);
  }
  return true;
}

// Works on local copies until the flow has proved to have sound, so a failure leaves m_audInfo and
// m_audioMask as the video members set them.
void CMFXml::openAudioFlow(const std::string& address)
{
  // Audio containers first, then the flow's own container kind.
  for (uint32_t type : {23u, 76u}) {
    m_audioFlow = mfOpen(address.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ | KV_FILE_SHARE_WRITE, nullptr,
                         KV_OPEN_EXISTING, 0, type);
    if (m_audioFlow) break;
  }
  uint32_t mask = 0;
  if (m_audioFlow) mfChannels(&m_audioFlow, nullptr, &mask, nullptr);
  XJQAUDIO aud{};
  // An empty mask also covers the case that nothing opened, and the short circuit then keeps the
  // null handle away from mfGetFileInfo.
  if (!mask || mfGetFileInfo(&m_audioFlow, mask, nullptr, nullptr, &aud, nullptr) != 0) {
    warn("The audio flow does not play; the video flow's sound is used: " + address);
    if (m_audioFlow) mfClose(&m_audioFlow);
    m_audioFlow = nullptr;
    return;
  }
  // Its sound replaces the video flow's.
  m_audioMask = mask;
  m_audInfo = aud;
}

// Expects m_clips to be empty, because the first object is addressed as m_clips[0] afterwards.
// False means that no member was added, which lets readFlow try the list as a single stream.
bool CMFXml::readSegmentList(const std::string& address)
{
  std::vector<uint8_t> body;
  std::string error;
  const std::string web = tams::webAddress(address);
  if (!tsr::HLSHttpGet(web, 0, 0, kFlowCap, &body, nullptr, &error)) {
    ErrOut("ERROR: Unable to open <%s>: %s ", tsr::HLSLogUrl(web).c_str(), error.c_str());
    return false;
  }
  std::vector<tsr::TamsObject> objects;
  std::vector<std::string> refused;
  const bool parsed = tsr::TamsParseSegments(std::string(body.begin(), body.end()), &objects, &refused, &error);
  // Reported before the parse result is tested, so the objects left out are named even when the
  // list as a whole fails.
  for (const std::string& r : refused) warn("A media object is not http or https and is left out: " + r);
  if (!parsed) {
    warn("The segment list " + tsr::HLSLogUrl(web) + " does not play: " + error);
    return false;
  }
  if (objects.empty()) return false;
  // The first object opens as the flow's container; the others follow it
  // through the same handle, so they get only their estimated ranges now.
  const uint32_t type = m_memberType;
  m_memberType = type | tsr::kSegmentTypeBits;
  addClip(objects[0].url);
  // Put back before the test below: if the first object did not open, readFlow's fallback has to
  // open the list with the plain container type.
  m_memberType = type;
  if (m_clips.empty()) return false;
  m_segmentFlow = true;
  // The sound follows the segments through a handle of its own (without
  // one the first sound read opens it).
  if (m_audioMask)
    m_clips[0].soundHandle = mfOpen(objects[0].url.c_str(), m_openAccess, m_openShare, m_openSecurity, m_openCreation,
                                    m_openFlagsAndAttributes, type | tsr::kSegmentTypeBits);
  // A scale of 0 gives a rate of 0, and the frame counts below then come out as 0 instead of
  // dividing by zero.
  const double rate = m_vidInfo.scale ? double(m_vidInfo.rate) / m_vidInfo.scale : 0;
  for (size_t i = 1; i < objects.size(); ++i) {
    // These members keep no handle of their own, so Close has nothing to close for them.
    Member m;
    m.path = objects[i].url;
    // Rounded to the nearest frame: 2.002 seconds at 30000/1001 are 60 frames, and at 48000 Hz the
    // sound is 96096 samples. A negative duration counts as 0.
    m.frameCount = m_videoMask ? uint32_t(std::max(0.0, objects[i].seconds * rate + 0.5)) : 0;
    m.audioLength = m_audioMask ? uint32_t(std::max(0.0, objects[i].seconds * m_audInfo.wfx.samplesPerSec + 0.5)) : 0;
    // The totals already include the first object's length from addClip, so each start is the end
    // of the member before it.
    m.startFrame = m_vidInfo.length;
    m.audioStart = m_audInfo.length;
    m_vidInfo.length += m.frameCount;
    m_audInfo.length += m.audioLength;
    m_clips.push_back(m);
  }
  return true;
}

// Opens one member and puts it at the end of the timeline. The first that opens defines masks and
// formats for the whole list; later ones add only their lengths. As a member that fails returns
// before m_infoSet is set, the next one can take that role.
void CMFXml::addClip(const std::string& path)
{
  Member m;
  m.path = path;
  m.handle = mfOpen(path.c_str(), m_openAccess, m_openShare, m_openSecurity, m_openCreation,
                    m_openFlagsAndAttributes, m_memberType);
  if (!m.handle) {
    // The timeline closes up behind a member that does not open.
    warn("A member does not open and is left out: " + path);
    return;
  }
  if (!m_infoSet) mfChannels(&m.handle, &m_videoMask, &m_audioMask, &m_infoMask);
  if (m_videoMask) {
    XJQSYSTEM sys{};
    XJQVIDEO vid{};
    XJQINFO info{};
    // The info texts are asked for only once, since nothing here would take over or free those of
    // later members.
    mfGetFileInfo(&m.handle, m_videoMask, &sys, &vid, nullptr, m_infoSet ? nullptr : &info);
    if (!m_infoSet) {
      m_sysInfo = sys;
      m_vidInfo = vid;
      // From here on the length is the running total; keeping the member's own value would count
      // the first member twice.
      m_vidInfo.length = 0;
      for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) {
        // The pointer moves and not the text: the old one is freed, and m_info then owns the new
        // one until xjqInfoDelete in Close.
        KVFree(m_info.text[i]);
        m_info.text[i] = info.text[i];
      }
      memcpy(m_info.number, info.number, sizeof m_info.number);
    }
    m.frameCount = vid.length;
    // Members of 100 and 50 frames start at 0 and 100 and leave a total of 150.
    m.startFrame = m_vidInfo.length;
    m_vidInfo.length += m.frameCount;
  }
  if (m_audioMask) {
    XJQAUDIO aud{};
    mfGetFileInfo(&m.handle, m_audioMask, nullptr, nullptr, &aud, nullptr);
    if (!m_infoSet) {
      m_audInfo = aud;
      m_audInfo.length = 0;
    }
    // Sound positions are summed separately from the frames, so a member whose sound is shorter or
    // longer than its picture shifts only the sound of those behind it.
    m.audioStart = m_audInfo.length;
    m.audioLength = aud.length;
    m_audInfo.length += m.audioLength;
  }
  m_infoSet = true;
  m_clips.push_back(m);
}

// Builds the video holder, one holder per channel pair, the timecode type and the system record
// from the collected totals. Holders that already exist are reused.
uint32_t CMFXml::finish()
{
  if (!m_streams[0]) m_streams[0] = m_AllocAStream();
  if (!m_streams[0]) {
    ErrOut("Open(0x%lX)", (unsigned long)kNoMemory);
    return kNoMemory;
  }
  m_streams[0]->kind = MFSTREAM_VIDEO;
  m_streams[0]->format.video = m_vidInfo;
  m_streams[0]->nextFrame = -1;
  XJQAUDIO& a = m_audInfo;
  const uint32_t channels = a.wfx.channels;
  // The width a sample takes in the members' frames: 24-bit sound often
  // travels in 32-bit words, and the reads step by what they deliver.
  const uint32_t bytes = sampleBytes(a);
  // Tag 1 is PCM. Four channels of 24-bit sound in 4-byte words at 48000 Hz give a block of 16
  // bytes, 768000 bytes a second and a suggested buffer of half a second, 384000.
  a.wfx.formatTag = 1;
  a.wfx.blockAlign = uint16_t(channels * bytes);
  a.wfx.avgBytesPerSec = a.wfx.blockAlign * a.wfx.samplesPerSec;
  a.suggestedBufferSize = a.wfx.avgBytesPerSec / 2;
  a.sampleSize = a.scale = a.wfx.blockAlign;
  a.rate = a.wfx.avgBytesPerSec;
  // An odd last channel has a pair of its own (a mono member has one).
  for (uint32_t p = 0; p < (channels + 1) / 2 && p < 16; ++p) {
    tagMFSTREAMHOLDER*& hd = m_streams[MF_AUDIO_STREAM_BASE + p];
    if (!hd) hd = m_AllocAStream();
    if (!hd) {
      ErrOut("Open(0x%lX)", (unsigned long)kNoMemory);
      return kNoMemory;
    }
    hd->kind = MFSTREAM_AUDIO;
    hd->user = p;
    hd->format.audio = a;
    XJQAUDIO& f = hd->format.audio;
    // With 5 channels the first two pairs get 2 each and the third gets 5 - 4 = 1. The byte fields
    // below follow from that, so they have to be set after it.
    f.wfx.channels = uint16_t(std::min(2u, channels - 2 * p));
    f.wfx.blockAlign = uint16_t(f.wfx.channels * bytes);
    f.wfx.avgBytesPerSec = f.wfx.blockAlign * f.wfx.samplesPerSec;
    f.suggestedBufferSize = f.wfx.avgBytesPerSec / 2;
    f.sampleSize = f.scale = f.wfx.blockAlign;
    f.rate = f.wfx.avgBytesPerSec;
    hd->nextFrame = -1;
  }
  if (!channels || !m_audioMask) {
    m_audioMask = 0;
  } else {
    m_recalcAudio();
    // The recount packs the samples; the record keeps the word they come in.
    a.wfx.blockAlign = uint16_t(channels * bytes);
    a.wfx.avgBytesPerSec = a.wfx.blockAlign * a.wfx.samplesPerSec;
    a.sampleSize = a.scale = a.wfx.blockAlign;
    a.rate = a.wfx.avgBytesPerSec;
    // The members' own mask is replaced by one bit per channel: 6 channels give 0x3F.
    m_audioMask = (1u << (channels % 32)) - 1;
  }
  m_startTC = m_startTC2 = 0;
  const uint32_t r = m_vidInfo.rate;
  // Only the rate is looked at, not the scale. It is known in more than one notation: 30000 and
  // 2997 both give 4. A rate not listed keeps 1.
  int32_t tc = 1;
  if (r == 24) tc = 1;
  else if (r == 24000 || r == 2398) tc = 128;
  else if (r == 25) tc = 8;
  else if (r == 50) tc = 16;
  else if (r == 30) tc = 2;
  else if (r == 60) tc = 64;
  else if (r == 30000 || r == 2997) tc = 4;
  else if (r == 60000 || r == 5994) tc = 32;
  m_tcType = m_ltcTcType = m_vitcTcType = tc;
  // The helper gets a copy, so nothing it may do to the record reaches m_vidInfo.
  XJQVIDEO copy = m_vidInfo;
  m_aspectCode = vidGetAspectRatio(&copy);
  XJQSYSTEM& s = m_sysInfo;
  const XJQVIDEO& v = m_vidInfo;
  // 30000 over 1001 gives 33366, with the fraction dropped. A rate of 0 gives 0 instead of a
  // division by zero.
  s.framePeriodUs = v.rate ? uint32_t(1000000.0 / (double(v.rate) / v.scale)) : 0;
  s.dataRate = v.rate ? uint32_t(uint64_t(v.scale) * v.bmi.sizeImage / v.rate) + a.wfx.avgBytesPerSec : 0;
  s.ioAlignment = 2048;
  s.totalFrames = s.length = v.length;
  s.largestFrame = v.suggestedBufferSize + a.suggestedBufferSize;
  s.width = v.bmi.width;
  // A negative bitmap height marks rows stored from the top down; the system record takes only the
  // size.
  s.height = v.bmi.height < 0 ? -v.bmi.height : v.bmi.height;
  s.scale = v.scale;
  s.rate = v.rate;
  m_streams[0]->format.video = m_vidInfo;
  return 0;
}

// Runs before every open, on failed opens and from the destructor, so it has to cope with nothing
// being open.
uint32_t CMFXml::Close()
{
  // A std::mutex cannot be taken twice by one thread, so Close must not be called with m_lock
  // held.
  std::lock_guard<std::mutex> l(m_lock);
  std::vector<MFHANDLE> closed;
  for (Member& m : m_clips) {
    // Members may share a handle, so those already closed are remembered. The value is stored
    // before mfClose, which is given the address of the member's own copy.
    if (m.handle && std::find(closed.begin(), closed.end(), m.handle) == closed.end()) {
      closed.push_back(m.handle);
      mfClose(&m.handle);
    }
    m.handle = nullptr;
    if (m.soundHandle) mfClose(&m.soundHandle);
    m.soundHandle = nullptr;
  }
  m_clips.clear();
  m_segmentFlow = false;
  if (m_audioFlow) mfClose(&m_audioFlow);
  m_audioFlow = nullptr;
  // Releases the texts that addClip took over from the first member.
  xjqInfoDelete(&m_info);
  m_setClose();
  return 0;
}
