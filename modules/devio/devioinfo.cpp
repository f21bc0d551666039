// Board information records: the get and set operations of the system,
// video, audio and information records (a new format re-opens the board with
// its saved open arguments), the codec translator's video record, and the
// overlay and logo drawing surfaces.
#include <stdlib.h>
#include <string.h>

#include "deviobase.h"
#include "kvconfigkeys.h"

// Words of XJQINFO addressed by their byte offsets.
enum : uint32_t {
  kInfoText76 = 76,
  kInfoText77 = 77,
  // The byte offset less the start of the number array, over four, gives the word index; 828
  // giving word 8 puts that array at byte 796.
  kInfoRateWord = (828 - offsetof(XJQINFO, number)) / 4,   // 8
  kInfoScaleWord = (832 - offsetof(XJQINFO, number)) / 4,  // 9
  kInfoTcTypeWord = (904 - offsetof(XJQINFO, number)) / 4, // 27, then 908 and 912
};
static_assert(offsetof(XJQINFO, text) + 8 * kInfoText76 == 608, "information text 76");
static_assert(offsetof(XJQINFO, number) + 4 * kInfoTcTypeWord == 904, "timecode type words");

// Copies bytes instead of storing through a typed pointer, because an eight-byte value can land on
// an offset such as 948 that is no multiple of eight. A write that would pass the end of the
// record is dropped.
static void writeWord(XJQINFO* info, uint32_t byteOffset, const void* value, size_t bytes)
{
  if (byteOffset + bytes <= sizeof(XJQINFO)) memcpy(reinterpret_cast<uint8_t*>(info) + byteOffset, value, bytes);
}

// The text pointers are zeroed without being freed, so a record that owns texts goes through
// DevioInfoDelete first.
void DevioInfoReset(XJQINFO* info)
{
  uint8_t* p = reinterpret_cast<uint8_t*>(info);
  memset(p, 0, 800);
  // Bytes of 0xFF make each 32-bit word here -1, which tcTypeSet reads as unset, so the three
  // timecode type words start out unset.
  memset(p + 800, 0xFF, sizeof(XJQINFO) - 800);
  const int32_t zero = 0, minusOne = -1;
  const int64_t zero64 = 0, minusOne64 = -1;
  writeWord(info, 804, &zero, 4);
  writeWord(info, 816, &zero64, 8);
  writeWord(info, 892, &minusOne, 4);
  writeWord(info, 968, &minusOne, 4);
  writeWord(info, 948, &minusOne64, 8);
}

// Extra must be at least 1, since the terminator is copied too. A failed allocation gives null.
static char* dupText(const char* text, size_t extra)
{
  size_t n = strlen(text);
  char* copy = static_cast<char*>(KVAlloc(n + extra));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

// A deep copy that replaces dst. The texts dst holds are freed, so dst must have been reset or
// filled before; a text whose allocation fails ends up null.
void DevioInfoSet(XJQINFO* dst, const XJQINFO* src)
{
  if (!dst || !src || dst == src) return;
  // Copy the texts first: src may share them with dst.
  char* texts[XJQINFO_TEXT_COUNT];
  for (int i = 0; i < XJQINFO_TEXT_COUNT; ++i) texts[i] = src->text[i] ? dupText(src->text[i], 1) : nullptr;
  for (char* t : dst->text) KVFree(t);
  memcpy(dst, src, sizeof(XJQINFO));
  // The block copy has just put the pointers of src into dst. The private copies go over them, or
  // both records would later free the same texts.
  memcpy(dst->text, texts, sizeof(texts));
}

void DevioInfoDelete(XJQINFO* info)
{
  if (!info) return;
  for (char*& t : info->text) {
    KVFree(t);
    t = nullptr;
  }
}

void DevioVideoFormatFlags(XJQVIDEO* /*vid*/)
{
  // The format flags of a compression are the codec layer's to give; until
  // it is present the record keeps the flags it was copied with.
}

// ---------------------------------------------------------------------------
// Slots 33 to 38.

static bool tcTypeSet(int32_t t) { return t != 0 && t != -1; }

// Records past the end of the table are dropped: a run of three that starts at the last slot
// stores one.
void CDevio::TcPublish(uint32_t first, const DevioTcRecord* records, uint32_t count)
{
  std::lock_guard<std::mutex> g(m_tcLock);
  for (uint32_t i = 0; i < count && first + i < DEVIO_TC_RECORDS; ++i) m_tc[first + i] = records[i];
}

void CDevio::TcSnapshot(DevioTcRecord out[DEVIO_TC_RECORDS]) const
{
  std::lock_guard<std::mutex> g(m_tcLock);
  // Field by field: a race checker sees each read (a block copy it may
  // check less closely).
  for (uint32_t i = 0; i < DEVIO_TC_RECORDS; ++i) out[i] = {m_tc[i].type, m_tc[i].value, m_tc[i].userBits};
}

// For a caller that read tcType() as typeSeen and then built its records. If the type has changed
// since, only values and user bits are taken over and each record keeps the type it has in the
// table.
void CDevio::TcPublishSince(uint32_t first, const DevioTcRecord* records, uint32_t count, uint32_t typeSeen)
{
  std::lock_guard<std::mutex> g(m_tcLock);
  // A type command stores the owner's type before it takes this lock to
  // set the records' types: seen changed here, its types win.
  const bool keepTypes = tcType() != typeSeen;
  for (uint32_t i = 0; i < count && first + i < DEVIO_TC_RECORDS; ++i) {
    DevioTcRecord& t = m_tc[first + i];
    const int32_t type = t.type;
    t = records[i];
    if (keepTypes) t.type = type;
  }
}

void CDevio::TcPublishCount(uint32_t i, int32_t value, int32_t userBits)
{
  if (i >= DEVIO_TC_RECORDS) return;
  std::lock_guard<std::mutex> g(m_tcLock);
  m_tc[i].value = value;
  m_tc[i].userBits = userBits;
}

void CDevio::Tc7Publish(const DevioTcRecord& r)
{
  std::lock_guard<std::mutex> g(m_tcLock);
  m_tc7 = r;
}

DevioTcRecord CDevio::Tc7Snapshot() const
{
  std::lock_guard<std::mutex> g(m_tcLock);
  return {m_tc7.type, m_tc7.value, m_tc7.userBits};
}

// Bit 0 of which selects words[0] and bit 1 words[1]: with which 2 only m_tcExtra[1] changes.
void CDevio::TcExtraPublish(const int32_t words[2], uint32_t which)
{
  std::lock_guard<std::mutex> g(m_tcLock);
  for (uint32_t i = 0; i < 2; ++i)
    if (which & (1u << i)) m_tcExtra[i] = words[i];
}

void CDevio::TcExtraSnapshot(int32_t out[2]) const
{
  std::lock_guard<std::mutex> g(m_tcLock);
  out[0] = m_tcExtra[0];
  out[1] = m_tcExtra[1];
}

// Merges a few fields into the caller's record and leaves the rest as they are. The record must be
// initialised, because its texts 76 and 77 are freed when a new copy replaces them.
int32_t CDevio::GetBoardInfo(XJQINFO* info)
{
  if (!info) return -1;
  DevioTcRecord tc[DEVIO_TC_RECORDS];
  TcSnapshot(tc);
  // Types from timecode records 0 and 1 are first kept in m_info, in the words at bytes 908 and
  // 912. An unset type, 0 or -1, does not overwrite the last known one.
  if (tcTypeSet(tc[0].type)) m_info.number[kInfoTcTypeWord + 1] = tc[0].type;
  if (tcTypeSet(tc[1].type)) m_info.number[kInfoTcTypeWord + 2] = tc[1].type;
  for (uint32_t i = 0; i < 3; ++i)
    if (tcTypeSet(m_info.number[kInfoTcTypeWord + i])) info->number[kInfoTcTypeWord + i] = m_info.number[kInfoTcTypeWord + i];
  for (uint32_t id : {(uint32_t)kInfoText76, (uint32_t)kInfoText77}) {
    if (!m_info.text[id]) continue;
    char* copy = dupText(m_info.text[id], 2);
    if (!copy) continue;
    KVFree(info->text[id]);
    info->text[id] = copy;
  }
  // The translator asks from its thread while an open may still set the rate.
  std::lock_guard<std::recursive_mutex> g(m_rateLock);
  info->number[kInfoRateWord] = (int32_t)m_vid.rate;
  info->number[kInfoScaleWord] = (int32_t)m_vid.scale;
  return 0;
}

int32_t CDevio::GetAudioInfo(XJQAUDIO* aud)
{
  if (!aud) return -1;
  memcpy(aud, &m_aud, sizeof(XJQAUDIO));
  return 0;
}

int32_t CDevio::GetVideoInfo(XJQVIDEO* vid)
{
  if (!vid) return -1;
  {
    std::lock_guard<std::recursive_mutex> g(m_rateLock);
    memcpy(vid, &m_vid, sizeof(XJQVIDEO));
  }
  DevioVideoFormatFlags(vid);
  return 0;
}

int32_t CDevio::SetBoardInfo(const XJQINFO* info)
{
  if (!info) return -1;
  DevioInfoSet(&m_info, info);
  return 0;
}

int32_t CDevio::SetAudioInfo(const XJQAUDIO* aud)
{
  if (!aud) return -1;
  // Only the leading wave format bytes decide. A record that differs solely after them answers 0
  // and is not stored.
  if (memcmp(aud, &m_aud, sizeof(XJQWAVEFORMAT)) == 0) return 0;

  XJQAUDIO kept = m_aud;
  memcpy(&m_aud, aud, sizeof(XJQAUDIO));
  CWaveVector* scope = m_scope;
  // The pointer alone cannot tell whether the engine still exists after Close, so the delete count
  // is remembered and compared.
  uint32_t deletes = m_scopeDeletes;
  m_aud.wfx.formatTag = 1;
  m_aud.fccHandler = 0;

  Close();
  // The scope engine outlived Close when nothing deleted it.
  bool scopeAlive = scope && m_scopeDeletes == deletes && m_scope != scope;
  // Open receives just the saved arguments, so the new format has to be in m_aud before the call.
  // On failure the old format goes back, the board is opened with it again, and the answer is -1
  // either way.
  if (Open(m_openArg, m_openValue, m_openFlags, nullptr) != 0) {
    m_aud = kept;
    Open(m_openArg, m_openValue, m_openFlags, nullptr);
    if (!m_scope && scopeAlive) m_scope = scope;
    return -1;
  }
  // Close can detach the engine without deleting it; it is attached again unless the open brought
  // its own.
  if (!m_scope && scopeAlive) m_scope = scope;
  if (m_aud.wfx.formatTag != 1 && m_aud.wfx.formatTag != 0xFFFE) {
    m_aud.wfx.formatTag = 1;
    m_aud.fccHandler = 0;
  }
  SetAudioCadence(m_aud.wfx.samplesPerSec);
  if (m_scope && g_devioServices.scopeSetAudioInfo) g_devioServices.scopeSetAudioInfo(m_scope, &m_aud);
  return 0;
}

int32_t CDevio::SetInfo(const XJQVIDEO* vid)
{
  if (!vid) return -1;
  if (memcmp(vid, &m_vid, sizeof(XJQVIDEO)) == 0) return 0;

  XJQVIDEO kept = m_vid;
  memcpy(&m_vid, vid, sizeof(XJQVIDEO));
  Close();
  if (Open(m_openArg, m_openValue, m_openFlags, nullptr) != 0) {
    m_vid = kept;
    Open(m_openArg, m_openValue, m_openFlags, nullptr);
    return -1;
  }
  SetAudioCadence(m_aud.wfx.samplesPerSec);
  if (m_scope && g_devioServices.scopeSetVideoInfo) g_devioServices.scopeSetVideoInfo(m_scope, &m_vid);
  return 0;
}

// ---------------------------------------------------------------------------
// Slots 85 to 87: the codec translator's video record.

static bool codecOpen(CAVCodec* codec)
{
  return codec && g_devioServices.codecIsOpen && g_devioServices.codecIsOpen(codec);
}

int32_t CDevio::GetAVCodecInfo(XJQVIDEO* vid)
{
  // Here 1 means that vid was filled and 0 that it was not touched, the reverse of the other
  // getters' 0 for success.
  if (!vid || !codecOpen(m_codec) || !g_devioServices.codecVideoInfo) return 0;
  const XJQVIDEO* src = g_devioServices.codecVideoInfo(m_codec);
  if (!src) return 0;
  memcpy(vid, src, sizeof(XJQVIDEO));
  return 1;
}

void* CDevio::SetAVCodecInfo(void* record)
{
  if (!codecOpen(m_codec) || !g_devioServices.codecSetInfo) return nullptr;
  return g_devioServices.codecSetInfo(m_codec, record);
}

int32_t CDevio::NeedCodecInfoSet()
{
  return codecOpen(m_codec) && g_devioServices.codecCompression &&
                 g_devioServices.codecCompression(m_codec) == 0x43565543u
             ? 1
             : 0;
}

// ---------------------------------------------------------------------------
// Drawing surfaces.

int32_t GetOverlayDraw(CDevio* board)
{
  if (!board) return -1;
  std::lock_guard<std::recursive_mutex> burnIn(board->m_burnInLock);
  if (board->m_overlayDraw && g_devioServices.drawRelease) g_devioServices.drawRelease(board->m_overlayDraw);
  board->m_overlayDraw = nullptr;
  if (!g_devioServices.drawGet) return -1;
  uint32_t size = board->m_frameFormat.header.sizeImage;
  // Zeroed for the call so that a size filled in by the service can be told from none; if it is
  // still 0 afterwards the old size returns.
  board->m_frameFormat.header.sizeImage = 0;
  int32_t r = g_devioServices.drawGet(&board->m_frameFormat, nullptr, &board->m_overlayDraw);
  if (board->m_frameFormat.header.sizeImage == 0) board->m_frameFormat.header.sizeImage = size;
  if (r != 0) board->m_overlayDraw = nullptr;
  if (board->m_overlayDraw && g_devioServices.drawUseDefaultFont) g_devioServices.drawUseDefaultFont(board->m_overlayDraw, 1);
  return r;
}

int32_t LoadMarkSettings(CDevio* board, const XJQVIDEO* vid)
{
  if (!board) return -1;
  const char* key = KVCFG_XJQ_ADVANCED_DEVIO;
  uint32_t v = board->m_markAlpha;
  // Above 100 the alpha becomes 0, not 100: a stored 150 gives 0.
  if (kvCFGValueDword(KV_CFG_SHARED, key, "vMarkAlpha", &v, 0) == 0) board->m_markAlpha = v > 100 ? 0 : v;
  kvCFGValueDword(KV_CFG_SHARED, key, "vMarkXPos", &board->m_markX, 0);
  kvCFGValueDword(KV_CFG_SHARED, key, "vMarkYPos", &board->m_markY, 0);
  if (!vid) vid = &board->m_vid;

  // Both positions at all ones mean not placed yet; one of them alone is kept as it stands. With a
  // 1920 by 1080 picture in both records c is 127, so Y is 108 + 127 = 235 and X is 192 + 127 =
  // 319.
  if (board->m_markX == 0xFFFFFFFFu && board->m_markY == 0xFFFFFFFFu) {
    // Place the logo from the picture size.
    uint32_t c = abs(board->m_vid.bmi.height) > 486 ? 127u : 63u;
    board->m_markY = (uint32_t)(abs(vid->bmi.height) * 0.1 + c);
    board->m_markX = (uint32_t)(vid->bmi.width * 0.1 + c);
  }

  std::lock_guard<std::recursive_mutex> burnIn(board->m_burnInLock);
  if (board->m_markDraw) return 0;
  if (!g_devioServices.drawGet) return -1;
  DevioBitmapInfo format{};
  memcpy(&format, vid, 44); // the bitmap header and the first palette entry
  format.header.sizeImage = 0;
  int32_t r = g_devioServices.drawGet(&format, nullptr, &board->m_markDraw);
  // A service that refuses the picture's own compression gets a second request as uncompressed,
  // and that request's result is the answer.
  if (r != 0) {
    board->m_markDraw = nullptr;
    format.header.compression = 0; // plain RGB
    r = g_devioServices.drawGet(&format, nullptr, &board->m_markDraw);
    if (r != 0) board->m_markDraw = nullptr;
  }
  return r;
}
