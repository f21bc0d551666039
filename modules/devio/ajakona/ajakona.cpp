/*
 * Drives AJA Kona cards for the device layer through one owner object and the boards it opens. The
 * scan lists the cards in the shared table g_ajaShared, with one entry per card or one per
 * channel, and ranks the entries by serial number. An open reads the settings first, because they
 * decide how a card is split into entries, then turns a board number into a free entry and builds
 * a CKonaBoard on it. Afterwards the queue, frame, serial and mode calls pick a board, by channel
 * mask where they have one, and hand the call on. Scan, open and close run under AjaOpenLock,
 * since owners share the table.
 */
#include "ajakona.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>

#include "capturecommon.h"
#include "devio.h"
#include "framemem.h"
#include "deviocodec.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "konaboard.h"
#include "konamonitor.h"
#include "vclock.h"
#include "kvfcc.h"
#include "xjqutil.h"

#define AJA_SOURCE "modules/devio/ajakona/ajakona"

// Shared by all owner objects: the entry list, the in-use marks, the open count and the
// UseBothBoardChannels switch. One owner's open therefore changes what the next owner finds.
AjaSharedState g_ajaShared;

namespace {

const char* const kUnc = KVCFG_XJQ_ADVANCED_XJQUNC;
const char* const kConfig = KVCFG_XJQ_CONFIG;

void status(const char* t) { ErrFmtOut(KV_SEV_STATUS, 0, 0, "STATUS(DevIOkona): %s\n", t); }
void caution(const char* t) { ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIOkona): %s\n", t); }
void warning(const char* t) { ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DevIOkona): %s\n", t); }

void initRegistry(AjaSharedState& s)
{
  // Everything goes to zero first, which also clears the in-use marks, the open count and
  // UseBothBoardChannels. The loop then sets the fields whose empty value is not zero, such as a
  // device id of -1.
  memset(&s, 0, sizeof s);
  for (uint32_t e = 0; e < kAjaMaxEntries; ++e) {
    s.m_deviceIndex[e] = e;
    s.m_deviceId[e] = -1;
    s.m_reserved[e] = 0xFFFFFFFFu;
  }
}

// Objects in one source file are constructed in the order they are defined, so the table is filled
// before g_registrar below makes this back-end available to the device layer.
struct RegistryInit {
  RegistryInit() { initRegistry(g_ajaShared); }
} g_registryInit;

bool isIn(uint32_t id, std::initializer_list<uint32_t> list)
{
  for (uint32_t d : list)
    if (d == id) return true;
  return false;
}

CDevio* makeAja(uint32_t flags) { return new CAjaKona(flags); }

// Registration happens as a side effect of constructing the global object, before main runs when
// the program is linked statically. Nothing calls it by name.
struct Registrar {
  Registrar() { DevioRegisterBoardKind(DEVIO_SLOT_AJA, makeAja, nullptr); }
} g_registrar;

// One setting read: the member from the folder; when absent the default is
// stored (store), the member's value is stored (asIs), or nothing (keep).
enum class Absent { Store, AsIs, Keep };
// A return of 0 from kvCFGValueDword means the value was found; the last argument is 0 to read and
// 1 to write. The read goes into a copy, so a failed read cannot disturb the member. Example: with
// MaxCheckBoards absent, Store and a default of 16, the member becomes 16 and 16 is written, so
// the next open finds it.
void readSetting(const char* key, const char* name, uint32_t* member, Absent absent, uint32_t def = 0)
{
  uint32_t v = *member;
  if (kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 0) == 0) {
    *member = v;
    return;
  }
  // Keep neither changes the member nor writes the setting, so the member holds whatever it had
  // before, on a second open the value from the first.
  if (absent == Absent::Keep) return;
  if (absent == Absent::Store) *member = def;
  kvCFGValueDword(KV_CFG_SHARED, key, name, member, 1);
}

} // namespace

namespace {

// Closes a board and frees it, unless its task thread would not end: that
// thread still uses the board, which is then left allocated (and logged).
void freeBoard(CKonaBoard* b)
{
  // Close comes first because it is what should end the task thread; only afterwards does
  // ThreadAlive tell whether the memory may go.
  b->Close();
  if (b->ThreadAlive()) {
    ErrOut("Kona-%ld: board left allocated, its task thread still runs\n", (long)b->m_boardNumber);
    return;
  }
  delete b;
}

} // namespace

// The mutex is recursive because the open path takes it again: openLocked runs with it held and
// calls ScanAjaDevices and FindFreeBoardEntry, which each lock it themselves. As a function-local
// static it exists from the first call on, whatever the order of global constructors.
std::recursive_mutex& AjaOpenLock()
{
  static std::recursive_mutex m;
  return m;
}

// Forgets the whole list so that the next scan looks at the hardware again; without this,
// ScanAjaDevices keeps answering from the entries it already has. Open boards are not closed here,
// yet their in-use marks are wiped too.
void AjaRegistryReset()
{
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  initRegistry(g_ajaShared);
}

// Gives the number of entries a card is split into when UseBothBoardChannels is on. A device id in
// neither list counts as one channel, so a new multi-channel card must be added here to be split.
uint32_t KonaChannelCount(uint32_t id)
{
  if (isIn(id, {DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_KONA4, DEVICE_ID_CORVID88,
                DEVICE_ID_CORVID44, DEVICE_ID_KONAIP_2022, DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_2110,
                DEVICE_ID_IO4KPLUS, DEVICE_ID_IOIP_2022, DEVICE_ID_IOIP_2110, DEVICE_ID_KONAHDMI, DEVICE_ID_KONA5,
                DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
                DEVICE_ID_KONAIP_25G}))
    return 4;
  if (isIn(id, {DEVICE_ID_KONALHI, DEVICE_ID_KONA3G, DEVICE_ID_KONALHEPLUS, DEVICE_ID_KONA4UFC,
                DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K, DEVICE_ID_KONAIP_2TX_1SFP_J2K, DEVICE_ID_KONAIP_1RX_1TX_2110}))
    return 2;
  return 1;
}

uint32_t IsKonaIpDevice(uint32_t id)
{
  return isIn(id, {DEVICE_ID_KONAIP_2022, DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K,
                   DEVICE_ID_KONAIP_2TX_1SFP_J2K, DEVICE_ID_KONAIP_1RX_1TX_2110, DEVICE_ID_KONAIP_2110,
                   DEVICE_ID_IOIP_2022, DEVICE_ID_IOIP_2110, DEVICE_ID_KONAIP_25G})
             ? 1
             : 0;
}

namespace {

// An index whose examination ended in an exception counts for nothing: the
// entries it had filled go again.
void forgetEntries(AjaSharedState& s, uint32_t entries, uint32_t devices)
{
  // The loop runs up to the current entry count, so that count may be put back only after it.
  // Example: with 4 entries and 1 device before a card that added 3 entries and then threw,
  // entries 4 to 6 are cleared and the counts return to 4 and 1.
  for (uint32_t e = entries; e < s.m_entryCount && e < kAjaMaxEntries; ++e) s.m_present[e] = 0;
  // m_deviceCount2 is lowered by the difference instead of being overwritten, so it keeps any
  // offset it has from m_deviceCount. The difference needs the old m_deviceCount, hence the order
  // of these lines.
  s.m_deviceCount2 -= int32_t(s.m_deviceCount - devices);
  s.m_entryCount = entries;
  s.m_deviceCount = devices;
}

} // namespace

// Fills the entry table and the order in which board numbers refer to it, and returns the number
// of entries. An owner with EnableHighDef at 0 lists no cards, so its open ends with no devices
// found.
uint32_t ScanAjaDevices(CAjaKona& owner)
{
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  AjaSharedState& s = g_ajaShared;
  // A filled table is final until AjaRegistryReset. A later change of UseBothBoardChannels
  // therefore does not split or join entries that are already listed.
  if (s.m_entryCount) return s.m_entryCount;
  for (uint32_t e = 0; e < kAjaMaxEntries; ++e) s.m_present[e] = 0, s.m_order[e] = 0, s.m_placed[e] = 0;
  if (owner.m_enableHighDef != 0) {
    bool full = false;
    // Each index is examined once: a failing call skips it rather than
    // counting its device again or ending the scan early.
    for (uint32_t index = 0; index < 0xFFFFu && !full; ++index) {
      CNTV2Card card;
      const uint32_t entriesBefore = s.m_entryCount, devicesBefore = s.m_deviceCount;
      try {
        // The first index that does not open ends the scan, because the driver numbers its devices
        // without gaps. An exception, by contrast, only skips its own index.
        if (!card.Open(UWord(index))) break;
        const uint32_t n = s.UseBothBoardChannels ? KonaChannelCount(card.GetDeviceID()) : 1;
        // A card gets all its entries or none. If two entries are left and the card needs four, it
        // is not listed, and the scan stops there without trying later, smaller cards.
        if (s.m_entryCount + n > kAjaMaxEntries) {
          ErrOut("Kona: more than %u AJA device entries; device %u and later are not used\n", kAjaMaxEntries,
                 index);
          full = true;
          card.Close();
          break;
        }
        ULWord64 serial = 0;
        card.GetSerialNumber(serial);
        // The first entry of a card is written before the split below, so that the other channels
        // can copy its device id.
        const uint32_t e = s.m_entryCount;
        s.m_present[e] = 1;
        s.m_reserved[e] = 0;
        s.m_deviceIndex[e] = index;
        s.m_deviceId[e] = int32_t(card.GetDeviceID());
        s.m_serial[e] = serial;
        s.m_channelNumber[e] = 0;
        s.m_deviceCount += 1;
        s.m_deviceCount2 += 1;
        s.m_entryCount += 1;
        if (s.UseBothBoardChannels) {
          card.SetMultiFormatMode(true);
          // Channel number 0 stands for a card that is not split, and split cards count from 1. A
          // four-channel card gives four neighbouring entries with channels 1, 2, 3 and 4, all
          // with the same device index and serial number. m_deviceCount still grows by one only.
          if (n > 1) {
            s.m_channelNumber[e] = 1;
            for (uint32_t c = 2; c <= n; ++c) {
              const uint32_t k = s.m_entryCount++;
              s.m_present[k] = 1;
              s.m_reserved[k] = 0;
              s.m_deviceIndex[k] = index;
              s.m_deviceId[k] = s.m_deviceId[e];
              s.m_serial[k] = serial;
              s.m_channelNumber[k] = int32_t(c);
            }
          }
        }
        card.Close();
      } catch (const std::exception& ex) {
        ErrOut("ERROR: Exception CAjaKona\n%s(%d) %s\n", AJA_SOURCE, __LINE__, ex.what());
        forgetEntries(s, entriesBefore, devicesBefore);
      } catch (...) {
        ErrOut("ERROR: Exception CAjaKona\n%s(%d) \n", AJA_SOURCE, __LINE__);
        forgetEntries(s, entriesBefore, devicesBefore);
      }
    }
  }
  // Positions follow the serial numbers, so a board number keeps naming the
  // same hardware whatever order the driver lists the devices in.
  for (uint32_t p = 0; p < s.m_entryCount; ++p) {
    // Each turn picks the lowest serial number not yet placed. The comparison is strict, so equal
    // serials keep their table order and the channels of one card stay in rising order. Example:
    // serials 70, 70, 30 in entries 0, 1, 2 give the order 2, 0, 1.
    int best = -1;
    for (uint32_t e = 0; e < s.m_entryCount; ++e) {
      if (s.m_placed[e] || s.m_serial[e] == ~uint64_t(0)) continue;
      if (best < 0 || s.m_serial[e] < s.m_serial[best]) best = int(e);
    }
    if (best >= 0) {
      s.m_order[p] = uint32_t(best);
      s.m_placed[best] = 1;
    }
  }
  return s.m_entryCount;
}

// Turns a board number, which is a position in serial order, into an index of the entry table. It
// searches upwards from the wanted position, so asking for board 1 while position 1 is taken and
// position 2 is free gives m_order[2]. All ones means none was found. The entry is not marked
// here, so the caller must hold AjaOpenLock until the claim is made.
uint32_t FindFreeBoardEntry(uint32_t boardNumber)
{
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  const AjaSharedState& s = g_ajaShared;
  if (boardNumber >= kAjaMaxBoards) return 0xFFFFFFFFu;
  for (uint32_t q = boardNumber; q < kAjaMaxBoards; ++q) {
    if (q >= s.m_entryCount) break;
    const uint32_t e = s.m_order[q];
    // Positions below skipBoards are withheld. A request for such a board number moves on to the
    // first free position at or after skipBoards.
    if (s.m_present[e] == 1 && s.m_inUse[e] == 0 && q >= g_devioSettings.skipBoards) return e;
  }
  return 0xFFFFFFFFu;
}

void AjaControlPanelNoOp()
{
  // The vendor's Windows control panel keeps "PBB24" in its own registry
  // keys; writing another program's settings is not ours to do, and there
  // is no such panel here.
  ErrOut("Kona: control-panel value PBB24 left alone (no AJA control panel on this system)\n");
}

CAjaKona::CAjaKona(uint32_t openFlags) : CDevio(openFlags)
{
  m_clockFrequency = vsyncGetFrequency();
  m_boardKind = DEVIO_KIND_AJA;
  m_syncPriority = 10;
  // Keeps a copy of the video record as the base class set it up, before any open changes m_vid.
  memcpy(&m_nativeVideo, &m_vid, sizeof m_nativeVideo);
}

// The virtual call is resolved to this class while its destructor runs, so the boards are freed
// while the owner's members still exist. After an explicit Close the board loop meets only null
// pointers.
CAjaKona::~CAjaKona() { Close(); }

// Counts entries, not cards: a four-channel card that was split counts as 4. The result is 0 until
// an open has run the scan.
uint32_t CAjaKona::GetBoardCount() { return g_ajaShared.m_entryCount; }

// Common path of the serial port calls: runs the call on board 0 and turns an exception into a log
// line. The answer 0 can thus mean no board, an exception, or a 0 from the call itself.
template <typename F> int32_t CAjaKona::onFirstBoard(F call)
{
  // No open lock: a serial read may wait, and only this owner's own open and
  // close (on the caller's thread) change its boards.
  if (!m_boards[0]) return 0;
  try {
    return call(*m_boards[0]);
  } catch (const std::exception& ex) {
    ErrOut("ERROR: Exception CAjaKona\n%s(%d) %s\n", AJA_SOURCE, __LINE__, ex.what());
  } catch (...) {
    ErrOut("ERROR: Exception CAjaKona\n%s(%d) \n", AJA_SOURCE, __LINE__);
  }
  return 0;
}

int32_t CAjaKona::ComOpen() { return onFirstBoard([](CKonaBoard& b) { return b.ComOpen(); }); }
int32_t CAjaKona::ComClose() { return onFirstBoard([](CKonaBoard& b) { return b.ComClose(); }); }
int32_t CAjaKona::ComWrite(const void* data, uint32_t length)
{
  return onFirstBoard([&](CKonaBoard& b) {
    uint32_t n = 0;
    // The board reports success and a byte count separately; the caller gets the count alone. A
    // failed write and a write of nothing both give 0, and ComRead below works the same way.
    return b.ComWrite(data, length, &n) ? int32_t(n) : 0;
  });
}
int32_t CAjaKona::ComRead(void* buffer, uint32_t length, uint32_t)
{
  return onFirstBoard([&](CKonaBoard& b) {
    uint32_t n = 0;
    return b.ComRead(buffer, length, &n) ? int32_t(n) : 0;
  });
}
int32_t CAjaKona::ComFlush(uint32_t drain, uint32_t)
{
  return onFirstBoard([&](CKonaBoard& b) { return b.ComFlush(drain != 0); });
}

// The codec information goes to and comes from the boards whose translator
// runs; the others convert nothing.
int32_t CAjaKona::NeedCodecInfoSet()
{
  // openChannels fills the slots from 0 upwards and stops at the first failure, so there are no
  // gaps and the first null pointer ends the search. The first board with a running translator
  // decides the answer.
  for (uint32_t i = 0; i < kAjaMaxBoards && m_boards[i]; ++i) {
    const CAVCodec* c = m_boards[i]->m_codec;
    if (!c || !c->IsRunning()) continue;
    std::lock_guard<std::mutex> l(c->m_instanceLock);  // the thread renews the record
    return c->m_vid.bmi.compression == 0x43565543u ? 1 : 0;  // 'CUVC'
  }
  return 0;
}

int32_t CAjaKona::GetAVCodecInfo(XJQVIDEO* vid)
{
  if (!vid) return 0;
  for (uint32_t i = 0; i < kAjaMaxBoards && m_boards[i]; ++i) {
    const CAVCodec* c = m_boards[i]->m_codec;
    if (!c || !c->IsRunning()) continue;
    std::lock_guard<std::mutex> l(c->m_instanceLock);
    // The loop goes on after a copy, so with several translators running the record of the last
    // one remains. The return value is 0 whether or not a record was copied; without a running
    // translator the caller's record is left untouched.
    memcpy(vid, &c->m_vid, sizeof *vid);
  }
  return 0;
}

void* CAjaKona::SetAVCodecInfo(void* record)
{
  if (!record) return nullptr;
  // The translator checks the record's length word and its FourCC against its own.
  for (uint32_t i = 0; i < kAjaMaxBoards && m_boards[i]; ++i) {
    CAVCodec* c = m_boards[i]->m_codec;
    if (c && c->IsRunning()) c->SetPrivateData(record);
  }
  return nullptr;
}

// Returns the board for the lowest mask bit that has one. With two boards open, mask 6 gives board
// 1, and mask 4 gives null.
CKonaBoard* CAjaKona::BoardForMask(uint32_t mask) const
{
  for (uint32_t i = 0; i < kAjaMaxBoards && m_boards[i]; ++i)
    if (mask & (1u << i)) return m_boards[i];
  return nullptr;
}

void CAjaKona::StateDataPublish(size_t at, const void* bytes, size_t n)
{
  // The free space is computed as the size minus the offset, and only after the offset is known to
  // lie within the block; adding offset and length could wrap round and pass the test. A range
  // that does not fit is dropped whole, not cut short.
  if (!bytes || at > kStateDataBytes || n > kStateDataBytes - at) return;
  std::lock_guard<std::mutex> g(m_stateDataLock);
  memcpy(m_stateData + at, bytes, n);
}

void CAjaKona::SetPlayHdr(const XJQ_HDR& hdr)
{
  // The record is copied under the lock on both sides, so a reader gets either the old values or
  // the new ones, not a mixture of two clips.
  std::lock_guard<std::mutex> g(m_playHdrLock);
  m_playHdr = hdr;
}

XJQ_HDR CAjaKona::PlayHdr() const
{
  std::lock_guard<std::mutex> g(m_playHdrLock);
  return m_playHdr;
}

int32_t CAjaKona::SetBoardInfo(const XJQINFO* info)
{
  // If the base refuses the information, its code is returned and the previous HDR values stay in
  // force.
  if (const int32_t r = CDevio::SetBoardInfo(info)) return r;
  // A clip without HDR values must not play under the last clip's.
  XJQ_HDR hdr{};
  const char* text = info->text[XJQID_HDR];
  // A missing or empty text is a clip without HDR and no error. Only a non-empty text that does
  // not parse is logged and answered with -1, and by then the base has already accepted the rest
  // of the information.
  const bool bad = text && *text && !xjqutilParseHdr(text, &hdr);
  SetPlayHdr(hdr);
  if (!bad) return 0;
  ErrOut("[%u]AJA-HDR values of the clip not understood, played without them: %.200s\n", (unsigned)m_boardNumber,
         text);
  return -1;
}

void CAjaKona::StateDataSnapshot(size_t at, void* out, size_t n) const
{
  // The same range test as in StateDataPublish. When it fails, the output buffer is left as it
  // was, so the caller must not count on it being filled.
  if (!out || at > kStateDataBytes || n > kStateDataBytes - at) return;
  std::lock_guard<std::mutex> g(m_stateDataLock);
  memcpy(out, m_stateData + at, n);
}

int32_t CAjaKona::IsDualLinkMode()
{
  // The tests go from strongest to weakest: the forced flag wins over everything, then one pair of
  // transfer type and compression, then two compressions that need two links whatever the transfer
  // type. Compression 2 needs two links only with the four listed transfer types.
  if (m_forceDualLink) return 1;
  const uint32_t c = m_compression, t = m_transferType, in = m_videoInputCurrent;
  // Dual-link RGB goes over one link when the input is a single 3G one.
  if (t == 0x20100000u && c == 64) return (in == 0x1000000u || in == 0x2000000u) ? 0 : 1;
  if (c == 0x2000000u || c == 0x10000000u) return 1;
  if (c == 2) return (t == 1 || t == 2 || t == 0x10000400u || t == 0x30000100u) ? 1 : 0;
  return 0;
}

// Loads the members from the configuration. m_cfgKey must be built before the call, because
// several reads use it as their folder. Limits applied after a read change the member only, while
// a default for a missing value is written back, so the configuration fills itself on the first
// open.
void CAjaKona::readSettings()
{
  readSetting(kUnc, "EnableAudScrub", &m_enableAudScrub, Absent::Keep);
  readSetting(kUnc, "MaxCheckBoards", &MaxCheckBoards, Absent::Store, 16);
  readSetting(kUnc, "AlphaChromaSource", &m_alphaChromaSourceMode, Absent::Store, 1);
  // The switch lives in the shared table as a signed value, so it passes through a local of the
  // type readSetting takes. It has to be read before the scan, which uses it to decide whether
  // cards are split.
  uint32_t both = uint32_t(g_ajaShared.UseBothBoardChannels);
  readSetting(kUnc, "UseBothBoardChannels", &both, Absent::Store, 0);
  g_ajaShared.UseBothBoardChannels = int32_t(both);
  readSetting(kUnc, "Film2KMode", &m_film2KMode, Absent::Store, 1);
  if (MaxCheckBoards == 0) MaxCheckBoards = 1;
  // The limit keeps the member between 1 and 16; a stored 40, for example, is used as 16 while the
  // configuration still says 40.
  if (MaxCheckBoards > 16) MaxCheckBoards = 16;
  struct Row {
    const char* name;
    uint32_t* member;
    Absent absent;
    uint32_t def;
  };
  const Row unc[] = {
      {"AudioHwTimeout", &AudioHwTimeout, Absent::Store, 0},
      {"VideoHwTimeout", &VideoHwTimeout, Absent::Store, 0},
      {"EmbeddedAudioIn", &EmbeddedAudioIn, Absent::Store, 1},
      {"EmbeddedAudioOut", &EmbeddedAudioOut, Absent::Store, 1},
      {"EmbeddedAudioAuto", &EmbeddedAudioAuto, Absent::Store, 1},
      {"OverrideVideoSize", &m_overrideVideoSize, Absent::Store, 0},
      {"EnableInputCheck", &EnableInputCheck, Absent::Store, 1},
      {"EnableHighDef", &m_enableHighDef, Absent::Store, 1},
      {"EnableStandardDef", &m_enableStandardDef, Absent::Store, 1},
      {"Use10Bit", &Use10Bit, Absent::Store, 0},
      {"Use36Mhz", &Use36Mhz, Absent::Store, 0},
  };
  for (const Row& r : unc) readSetting(kUnc, r.name, r.member, r.absent, r.def);
  if (m_enableHighDef != 1) caution("\n\nHD Hardware Disabled!\n\n");
  if (m_enableStandardDef != 1) caution("\n\nSD Hardware Disabled!\n\n");
  readSetting(kConfig, "EnableVBIVideoChannel", &m_enableVbiVideoChannel, Absent::Keep);
  const Row unc2[] = {
      {"PictureLineOrder", &PictureLineOrder, Absent::Store, 1},
      {"SwapFields", &SwapFields, Absent::Store, 0},
      {"EnableAlpha", &EnableAlpha, Absent::Store, 1},
      {"DefaultAlphaHigh", &DefaultAlphaHigh, Absent::Store, 1},
      {"ChannelLink", &ChannelLink, Absent::Store, 0},
      {"BoardsPerChannel", &BoardsPerChannel, Absent::Store, 1},
      {"ForceInputSync", &ForceInputSync, Absent::Store, 0},
      {"MultiBoardSyncTimeout", &MultiBoardSyncTimeout, Absent::Store, 200},
      {"RP188OffsetOut", &RP188OffsetOut, Absent::Store, 0},
      {"RP188OffsetIn", &RP188OffsetIn, Absent::Store, 0},
      {"RP188LTCPrimary", &RP188LTCPrimary, Absent::Store, 1},
      {"ForceDualChannelIO", &ForceDualChannelIO, Absent::Store, 0},
      {"VITCGenerate", &VITCGenerate, Absent::AsIs, 0},
      {"VITCLine0", &VITCLine0, Absent::AsIs, 0},
      {"VITCLine1", &VITCLine1, Absent::AsIs, 0},
      {"VITCLine2", &VITCLine2, Absent::AsIs, 0},
      {"VITCAllowSearch", &VITCAllowSearch, Absent::AsIs, 0},
      {"RP215Line", &RP215Line, Absent::AsIs, 0},
      {"RP215UseY", &RP215UseY, Absent::AsIs, 0},
      {"AudioMonitorPair", &AudioMonitorPair, Absent::AsIs, 0},
      {"OverwriteFrameAtPreroll", &OverwriteFrameAtPreroll, Absent::AsIs, 0},
  };
  for (const Row& r : unc2) readSetting(kUnc, r.name, r.member, r.absent, r.def);
  readSetting(m_cfgKey, "AudioAesEbuBnc", &AudioAesEbuBnc, Absent::Keep);
  readSetting(kUnc, "Audio12Encoded", &Audio12Encoded, Absent::AsIs);
  readSetting(kUnc, "DisableDMAChannel2", &DisableDMAChannel2, Absent::AsIs);
  readSetting(kUnc, "Use8ChannelHDMIAudio", &Use8ChannelHDMIAudio, Absent::AsIs);
  // This comes after the read so that it overrules a stored setting whenever cards are split into
  // channels.
  if (g_ajaShared.UseBothBoardChannels) DisableDMAChannel2 = 0;
  readSetting(kUnc, "HD2K_Y_Offset", &HD2K_Y_Offset, Absent::AsIs);
  // The offsets are unsigned, so a limit at the top is enough; a stored negative number would
  // appear as a huge value and end at the limit.
  if (HD2K_Y_Offset > 476) HD2K_Y_Offset = 476;
  readSetting(kUnc, "HD2K_X_Offset", &HD2K_X_Offset, Absent::AsIs);
  if (HD2K_X_Offset > 128) HD2K_X_Offset = 128;
  readSetting(kUnc, "HDSDITransferType", &m_transferType, Absent::AsIs);
  for (uint32_t* m : {&EAudioDataChannel, &ForceSoftwareDPX, &ForceSoftwareTIFF, &ForceYUY2, &UseTimeOfDayTimeCode})
    *m = 0;
  readSetting(kUnc, "EAudioDataChannel", &EAudioDataChannel, Absent::Store, 0);
  readSetting(kUnc, "ForceSoftwareDPX", &ForceSoftwareDPX, Absent::Store, 0);
  readSetting(kUnc, "ForceSoftwareTIFF", &ForceSoftwareTIFF, Absent::Store, 0);
  readSetting(kUnc, "ForceYUY2", &ForceYUY2, Absent::Store, 0);
  readSetting(kUnc, "UseTimeOfDayTimeCode", &UseTimeOfDayTimeCode, Absent::Store, 0);
  readSetting(m_cfgKey, "Eye3DConfig", &Eye3DConfig, Absent::Keep);
  readSetting(kConfig, "AllowIndependentChannelConfigs", &m_independentConfigs, Absent::Keep);
  // Chooses between a folder of this board's own and one that boards share, depending on
  // AllowIndependentChannelConfigs. It must stand before the first read through m_videoKey, and
  // the format that openChannels stores later goes to the same folder.
  snprintf(m_videoKey, sizeof m_videoKey, "%s", m_independentConfigs ? m_cfgKey : KVCFG_XJQ_INTERNAL0);
  m_vbNeverAllow = 0;
  readSetting(kUnc, "VerticalBlankNeverAllow", &m_vbNeverAllow, Absent::Store, 0);
  // Cleared first because Keep leaves the member alone when the setting is missing; otherwise a
  // second open would inherit the value of the one before. The raw-data flag below is treated the
  // same way.
  m_vbEnabled = 0;
  readSetting(m_videoKey, "VerticalBlankEnabled", &m_vbEnabled, Absent::Keep);
  m_vbSaveRaw = 0;
  readSetting(m_videoKey, "VerticalBlankSaveRawData", &m_vbSaveRaw, Absent::Keep);
  if (m_vbNeverAllow == 1) m_vbEnabled = m_vbSaveRaw = 0;
  uint32_t sf = 0xFFFFFFFFu;
  const bool sfFound = kvCFGValueDword(KV_CFG_SHARED, m_videoKey, "SignalFormat", &sf, 0) == 0;
  // A missing value and a stored value of all ones both mean that the format is taken from the
  // input. openChannels then measures it after the first board is open. A stored 0 counts as a
  // real setting.
  m_signalFromInput = (!sfFound || sf == 0xFFFFFFFFu) ? 1 : 0;
  m_signalFormat = sfFound ? sf : 0xFFFFFFFFu;
  readSetting(m_videoKey, "Bits", &m_bits, Absent::Store, 8);
  readSetting(m_videoKey, "Compression", &m_compression, Absent::Store, 0x1000000u);
  uint32_t avc = 0;
  // A setting that is present but zero and a setting that is missing lead to different codes, so
  // the two cases must stay apart.
  if (kvCFGValueDword(KV_CFG_SHARED, m_videoKey, "AvCodecCompression", &avc, 0) == 0) {
    m_codecFourCC = avc ? avc : 0x43555643u;  // 'CUVC'
  } else {
    m_codecFourCC = 0x76696463u;  // 'vidc'
  }
  readSetting(m_videoKey, "AudioBits", &m_audioBits, Absent::Store, 16);
  // Unlike the limits above, this correction is written back: a stored 18 becomes 16 in the member
  // and in the configuration.
  if (m_audioBits != 16 && m_audioBits != 20 && m_audioBits != 24 && m_audioBits != 32) {
    m_audioBits = 16;
    kvCFGValueDword(KV_CFG_SHARED, m_videoKey, "AudioBits", &m_audioBits, 1);
  }
  readSetting(m_videoKey, "ForceHalfRate", &m_forceHalfRate, Absent::Keep);
}

int32_t CAjaKona::Open(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name)
{
  // The lock is held for the whole open, so two opens cannot find the same free entry between
  // looking it up and claiming it.
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  return openLocked(videoMask, audioMask, flags, name);
}

// Does the open with AjaOpenLock already held by the caller. Returns 0 on success and -1
// otherwise, and after a failure in the channel loop the boards opened so far are given back.
int32_t CAjaKona::openLocked(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name)
{
  m_openFlags = flags;
  // The low byte of the flags is the board number, the rest are option bits: 0x102 asks for board
  // 2.
  m_boardNumber = flags & 0xFFu;
  if (m_boardNumber >= kAjaMaxBoards) {
    ErrOut("No compatible Aja boards found (%d) opened %d\n", (int)m_boardNumber, (int)g_ajaShared.m_openCount);
    return -1;
  }
  if (g_devioSettings.disableAjaKona) return -1;
  const uint32_t keyNumber = ipConfigIndex();
  snprintf(m_cfgKey, sizeof m_cfgKey, KVCFG_XJQ_INTERNAL_PREFIX "%u", keyNumber);
  readSettings();

  // The audio record of the board base.
  const uint32_t align = 2 * ((m_audioBits + 7) / 8);
  m_aud.wfx.formatTag = 1;
  m_aud.wfx.channels = 2;
  m_aud.wfx.samplesPerSec = 48000;
  m_aud.wfx.bitsPerSample = uint16_t(m_audioBits);
  m_aud.wfx.blockAlign = uint16_t(align);
  // A sample is rounded up to whole bytes and doubled for two channels. 16 bits give 4 bytes per
  // sample pair and 192000 bytes per second; 20 bits take 3 bytes per sample, so 6 and 288000.
  m_aud.wfx.avgBytesPerSec = align * 48000;
  // Overrules the Use10Bit setting just read: from here on the member follows the Bits value of
  // the video folder.
  Use10Bit = m_bits == 10 ? 1 : 0;
  LoadIpConfig(false, keyNumber);

  // Once an open has been counted, the table is in use and is not scanned again. An exception in
  // the scan does not end the open by itself; the search for a free entry below decides with
  // whatever was listed.
  if (g_ajaShared.m_openCount == 0) {
    try {
      if (ScanAjaDevices(*this) == 0) {
        status("No AJA video devices found");
        return -1;
      }
    } catch (...) {
      ErrOut("ERROR: Exception CAjaKona::Open\n%s(%d) ", AJA_SOURCE, __LINE__);
    }
  }
  bool anyFree = false;
  for (uint32_t p = 0; p < kAjaMaxBoards && p < g_ajaShared.m_entryCount; ++p) {
    const uint32_t e = g_ajaShared.m_order[p];
    // This asks only whether some entry is free at any position. The one wanted may still be
    // taken, which FindFreeBoardEntry finds out in the channel loop.
    if (g_ajaShared.m_present[e] && !g_ajaShared.m_inUse[e] && p >= g_devioSettings.skipBoards) anyFree = true;
  }
  if (!anyFree) {
    ErrOut("Kona: All boards used.\n");
    return -1;
  }
  // Keeps the count between 1 and kAjaMaxBoards, because the channel loop uses it to index the
  // opened array.
  if (BoardsPerChannel > kAjaMaxBoards) BoardsPerChannel = kAjaMaxBoards;
  if (BoardsPerChannel == 0) BoardsPerChannel = 1;
  m_videoChannels = m_audioChannels = 0;
  m_dataChannels = 0xFFFFFFFFu;
  m_boardsOpened = 0;
  m_lowestEntry = 0xFFFFFFFFu;
  vsyncSetTimer(0x10000);
  m_clockFrequency = vsyncGetFrequency();

  // New boards are collected here and not in m_boards, so a failed open can free exactly the
  // boards it created.
  CKonaBoard* opened[kAjaMaxBoards] = {};
  try {
    if (openChannels(videoMask, audioMask, flags, name, opened) == 0) return 0;
  } catch (const std::exception& ex) {
    ErrOut("ERROR: Exception CAjaKona::Open\n%s(%d) %s\n", AJA_SOURCE, __LINE__, ex.what());
    warning("Unable to open requested Kona hardware");
  } catch (...) {
    ErrOut("ERROR: Exception CAjaKona::Open\n%s(%d) \n", AJA_SOURCE, __LINE__);
    warning("Unable to open requested Kona hardware");
  }
  // Boards this call opened go again, so their entries and claims are free
  // for the next open instead of staying taken by nobody.
  for (CKonaBoard*& b : opened) {
    if (!b) continue;
    freeBoard(b);
    b = nullptr;
  }
  return -1;
}

// The channel loop and the rest of a board open; the boards it opens are in
// opened until they become the owner's on success.
int32_t CAjaKona::openChannels(uint32_t videoMask, uint32_t audioMask, uint32_t flags, void* name,
                               CKonaBoard* (&opened)[kAjaMaxBoards])
{
  uint32_t baseFlags = flags;
  bool failed = false;
  // Boards are opened for consecutive mask bits from bit 0, and the first clear bit ends the loop.
  // With BoardsPerChannel at 2, mask 3 opens two boards and mask 5 only the first.
  for (uint32_t i = 0; i < BoardsPerChannel && (videoMask & (1u << i)); ++i) {
    const uint32_t e = FindFreeBoardEntry(m_boardNumber);
    if (e == 0xFFFFFFFFu) {
      ErrOut("No compatible Aja boards found (%d) opened %d\n", (int)m_boardNumber, (int)g_ajaShared.m_openCount);
      // Running out of entries fails the whole open, and boards from earlier turns are given back.
      // A board that is found but does not open, below, merely ends the loop, and the open goes on
      // with the earlier ones.
      failed = true;
      break;
    }
    m_currentEntry = e;
    if (e < m_lowestEntry) m_lowestEntry = e;
    uint32_t forced = 0;
    // A forced channel replaces the low byte of the flags for the base class alone: flags 0x102
    // with a forced 5 become 0x105. The card entry has already been chosen and does not change.
    if (kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "ForceSpecificChannel", &forced, 0) == 0 && forced != (flags & 0xFFu))
      baseFlags = (baseFlags & ~0xFFu) | (forced & 0xFFu);
    CKonaBoard* b = new CKonaBoard(this, g_ajaShared.m_deviceIndex[e], uint32_t(g_ajaShared.m_channelNumber[e]));
    if (b->Open(e, g_ajaShared.m_deviceIndex[e], uint32_t(g_ajaShared.m_channelNumber[e])) != 0) {
      freeBoard(b);
      break;
    }
    opened[i] = b;
    if (m_vbNeverAllow == 1) m_vbEnabled = m_vbSaveRaw = 0;
    if (isIn(b->m_deviceId, {DEVICE_ID_IOEXPRESS, DEVICE_ID_IOXT, DEVICE_ID_TTAP})) m_vbEnabled = 0;
    m_boardOpened = 1;
    m_boardsOpened += 1;
    // The next turn searches from the following position, so a second board comes after the first
    // in serial order.
    m_boardNumber += 1;
    // Adds one bit per opened board: 0, 1, 3, 7. The value is provisional, as the requested mask
    // replaces it further down.
    m_videoChannels = m_videoChannels * 2 + 1;
    m_audioChannels = (b->m_noAudio || (flags & AV_OPEN_NO_AUDIO)) ? 0 : (m_audioChannels | b->m_audioChannelMask);
    if (g_ajaShared.UseBothBoardChannels) {
      b->SetMultiFormatMode(true);
      // A second link or a separate alpha source needs another channel, so the next table entry is
      // marked as used to keep other opens from taking it. The board remembers it in
      // m_partnerEntry. If that entry is taken or past the end of the list, the board opens
      // without a partner.
      if ((m_alphaChromaSourceMode > 1 || IsDualLinkMode() == 1) && e + 1 < g_ajaShared.m_entryCount &&
          !g_ajaShared.m_inUse[e + 1]) {
        g_ajaShared.m_inUse[e + 1] = 1;
        b->m_partnerEntry = e + 1;
      }
    } else {
      b->SetMultiFormatMode(false);
    }
  }
  // Leaves before the base class is opened, so there is nothing to undo but the boards, which
  // openLocked frees.
  if (failed) return -1;

  CDevio::Open(videoMask, audioMask, baseFlags, name);

  if (!opened[0]) {
    if (g_ajaShared.m_entryCount == 0) vsyncSetTimer(0xFFFFFFFFu);
    warning("Unable to open requested Kona hardware");
    return -1;
  }
  if (m_signalFromInput) {
    // A card names its input in its own video formats (the simulated one
    // in signal-format codes); the setting holds the code.
    const uint32_t kit = opened[0]->GetInputVideoFormat(5 + opened[0]->m_channel);
    m_signalFormat = kit == 0 || KonaFindSignalRow(kit) ? kit : opened[0]->MapInputFormat(kit, false);
    // The measured format is stored, so the next open finds a real value in place of all ones and
    // no longer asks the input. Nothing is stored for 0 or all ones, and the input is measured
    // again next time.
    if (m_signalFormat && m_signalFormat != 0xFFFFFFFFu)
      kvCFGValueDword(KV_CFG_SHARED, m_videoKey, "SignalFormat", &m_signalFormat, 1);
  }
  if (m_boardsOpened > 1) m_lockLeadFrames = 4;
  m_videoChannels = videoMask;
  uint32_t n = opened[0]->HasPartnerChannel() ? 1 : videoMask;
  // Each halving of n adds two audio channels below those already present. Starting from 0x3 with
  // n at 1 the mask becomes 0xF; starting from 0 with n at 3 it goes 0x3, then 0xF. A board with a
  // partner channel counts once, whatever the video mask.
  if (!g_devioSettings.disableAudio && !(flags & AV_OPEN_NO_AUDIO) && n)
    for (; n; n /= 2) m_audioChannels = m_audioChannels * 4 + 3;
  AjaControlPanelNoOp();
  // From here the owner holds the boards, and Close frees them. The answer 0 makes openLocked
  // return at once, before its clean-up loop could touch them.
  memcpy(m_boards, opened, sizeof m_boards);
  m_activeVideo = m_openVideo;
  m_activeAudio = m_openAudio;
  m_activeData = m_openData;
  DevioMakeAudioRecordLists(this);
  DevioMakeAudioPlayLists(this);
  // Counted last, so a failed open does not count. While the count is not zero, later opens leave
  // out the scan.
  g_ajaShared.m_openCount += 1;
  return 0;
}

void CAjaKona::storeSettings()
{
  // The maps are stored as the open reads them: 16 entries, 64 bytes (a
  // block of another size is not taken).
  uint32_t len = 16 * sizeof m_audioMapIn[0];
  kvCFGValueBinary(KV_CFG_SHARED, m_cfgKey, "AudioMappingInput", m_audioMapIn, &len, 1);
  // The length is passed by address, so it is set again before the second call instead of relying
  // on the first one to leave it unchanged.
  len = 16 * sizeof m_audioMapOut[0];
  kvCFGValueBinary(KV_CFG_SHARED, m_cfgKey, "AudioMappingOutput", m_audioMapOut, &len, 1);
  // A null pointer makes the write loop below skip a row. Both alpha rows share it, so the source
  // is stored in both folders or in neither.
  uint32_t* const alpha = AlphaChromaSourceChosen() ? &m_alphaChromaSource : nullptr;
  struct Row {
    const char* key;
    const char* name;
    uint32_t* v;
  } rows[] = {
      {m_cfgKey, "VideoInputCurrent", &m_videoInputCurrent},
      {m_cfgKey, "VideoLinkMethod", &m_videoLinkMethod},
      // Only a chosen alpha source (AlphaChromaSourceChosen): the base's
      // default would come back as a key route on the next plain RGB play.
      {m_cfgKey, "AlphaChromaSource", alpha},
      {kUnc, "AlphaChromaSource", alpha},
      {m_cfgKey, "VideoOutputCurrent", &m_videoOutputCurrent},
      {m_cfgKey, "AudioInputCurrent", &m_audioInputCurrent},
      {m_cfgKey, "AudioOutputCurrent", &m_audioOutputCurrent},
      {m_cfgKey, "VideoInputAnalog", &m_videoInputAnalog},
      {m_cfgKey, "VideoOutputAnalog", &m_videoOutputAnalog},
      {kUnc, "AudioMonitorPair", &AudioMonitorPair},
      {kUnc, "HDSDITransferType", &m_transferType},
      {m_cfgKey, "AudioAesEbuBnc", &AudioAesEbuBnc},
      {kUnc, "Audio12Encoded", &Audio12Encoded},
      {m_cfgKey, "AvCodecCompression", &m_codecFourCC},
      {m_cfgKey, "AllowAltCompression", &m_allowAltCompression},
      {m_cfgKey, "Eye3DConfig", &Eye3DConfig},
  };
  for (const Row& r : rows)
    if (r.v) kvCFGValueDword(KV_CFG_SHARED, r.key, r.name, r.v, 1);
  // Writes 1 only when the setting is missing; a value the user chose, 0 included, is read into
  // the member and left as it is.
  if (kvCFGValueDword(KV_CFG_SHARED, kUnc, "Use8ChannelHDMIAudio", &Use8ChannelHDMIAudio, 0) != 0) {
    Use8ChannelHDMIAudio = 1;
    kvCFGValueDword(KV_CFG_SHARED, kUnc, "Use8ChannelHDMIAudio", &Use8ChannelHDMIAudio, 1);
  }
}

// The number that selects the configuration folder and the IP settings. An open by name, or a low
// byte above 64, uses 0: flags with a low byte of 3 give 3, and 65 gives 0.
uint32_t CAjaKona::ipConfigIndex() const
{
  const uint32_t low = m_openFlags & 0xFFu;
  return ((m_openFlags & AV_OPEN_NAME) || low > 64) ? 0 : low;
}

// Reads the stored IP settings again but carries the current NMOS override across, because
// LoadIpConfig may replace that member along with the rest.
void CAjaKona::ReloadIpConfig()
{
  const int32_t nmos = m_nmosOverride;
  LoadIpConfig(false, ipConfigIndex());
  m_nmosOverride = nmos;
}

int32_t CAjaKona::Close()
{
  std::lock_guard<std::recursive_mutex> g(AjaOpenLock());
  // All boards are asked to stop before any is closed, so their task threads can wind down side by
  // side instead of one after the other.
  for (uint32_t i = 0; i < BoardsPerChannel && i < kAjaMaxBoards; ++i)
    if (m_boards[i]) m_boards[i]->RequestTaskStop();
  // The IP settings an item changed without storing them. Only when the
  // open read them: an open that ended before has members that are no
  // one's settings (a stored clock domain would become 0).
  if (m_ipConfigLoaded) LoadIpConfig(true, ipConfigIndex());
  CloseVideoMonitor();
  CloseAudioMonitor();
  // Written only when a scan has listed something, so an owner that found no hardware does not
  // store its members over the configuration.
  if (g_ajaShared.m_entryCount) storeSettings();
  for (CKonaBoard*& b : m_boards) {
    if (!b) continue;
    if (IsKonaIpDevice(uint32_t(b->m_deviceId))) {
      // An IP card goes on sending and receiving its streams after the
      // channel is closed: switch them off first. The channel is the
      // board's own, not its board number (a board behind a multi-channel
      // card has a board number no IP channel of its device matches).
      if (b->m_codec && b->m_codec->IsRunning()) b->m_codec->StopThread();
      // The lock covers the four switch-off calls, so no other step of the board comes between
      // them. It ends with this block, which matters: freeBoard deletes the board, and its mutex
      // must not be held then.
      std::lock_guard<std::recursive_mutex> steps(b->m_boardLock);
      const uint32_t n = b->m_boardNumber, c = b->m_channel;
      b->Set2022RxEnable(n, c);
      b->Set2022TxEnable(n, c);
      b->Set2110RxEnable(n, c);
      b->Set2110TxEnable(n, c);
    }
    // An exception from one board is logged and the loop carries on, so the others are still
    // freed. The pointer is cleared either way, and a second Close does not meet the board again.
    try {
      freeBoard(b);
    } catch (...) {
      ErrOut("Exception deleting Aja Kona board\n");
    }
    b = nullptr;
  }
  // The queues are emptied after the boards are gone, since a board without lists of its own works
  // on the owner's.
  CDevio::ClearRecQ();
  CDevio::ClearPlayQ();
  return CDevio::Close();
}

uint32_t CAjaKona::OpenVideo(uint32_t mask)
{
  uint32_t opened = 0;
  UWord v[4] = {};
  if (m_boards[0] && m_boards[0]->GetDriverVersionComponents(v[0], v[1], v[2], v[3]))
    ErrOut("AJA Open driver %d.%d.%d.%d\n", int(v[0]), int(v[1]), int(v[2]), int(v[3]));
  for (uint32_t i = 0; i < kAjaMaxBoards && m_boards[i]; ++i) {
    if (!(mask & (1u << i))) continue;
    // EnableVidChan answers 0 for success, and only those channels are recorded as open. If mask 3
    // is asked of two boards and only the first starts, opened is 1 and the answer is 2, the bit
    // that is missing.
    if (m_boards[i]->EnableVidChan(1u << i) == 0) opened |= 1u << i;
  }
  m_openVideo = opened;
  // avOpen reads a non-zero answer as "the channels did not open".
  return opened == (mask & m_videoChannels) ? 0 : opened ^ (mask & m_videoChannels);
}

uint32_t CAjaKona::OpenAudio(uint32_t mask)
{
  // One pair at a time, on the board whose channel carries it.
  uint32_t opened = 0;
  CKonaBoard* b = m_boards[0];
  for (uint32_t pair = 0; b && pair < 16; ++pair) {
    // Takes out the two bits of one pair and skips pairs nobody asked for. Mask 0xC gives nothing
    // for pair 0 and 3 for pair 1, which is put back as 0xC when enabled. A pair that fails is
    // simply absent from m_openAudio, as the method answers 0 regardless.
    const uint32_t want = (mask >> (2 * pair)) & 3u;
    if (!want) continue;
    if (b->EnableAudChan(mask, want << (2 * pair)) == 0) opened |= want << (2 * pair);
  }
  m_openAudio = opened;
  // A take without a channel selection records every opened channel.
  m_activeVideo = m_openVideo;
  // The atomic store keeps a concurrent reader from seeing a half-written mask. Being relaxed, it
  // promises nothing about when the neighbouring members become visible.
  __atomic_store_n(&m_activeAudio, m_openAudio, __ATOMIC_RELAXED);
  m_activeData = m_openData;
  return 0;
}

uint32_t CAjaKona::OpenData(uint32_t mask) { return m_openData = mask & m_dataChannels; }

namespace {
constexpr uint32_t kVideoKind = 1;  // bit 0 of the flags word: video (else audio)

uint32_t lowestChannel(uint32_t mask) { return findChannel(mask, nullptr, 0); }

void badChannel(const char* what) { ErrFmtOut(KV_SEV_CAUTION, 0, 0, "CAUTION(DevIOkonaF): %s\n", what); }
} // namespace

// Finds the board whose queue holds a channel and rewrites the mask as that board sees it. With
// two boards, video mask 2 goes to board 1 as 1, and audio mask 0xC goes to board 1 as 3. A single
// board takes the mask unchanged. All ones means no board, and then boardMask is not written.
uint32_t CAjaKona::queueBoard(uint32_t kind, uint32_t mask, uint32_t* boardMask) const
{
  const uint32_t idx = lowestChannel(mask);
  uint32_t k;
  if (m_boardsOpened == 1) k = 0;
  else if (kind & kVideoKind) k = idx;
  else k = (m_boards[0] && m_boards[0]->HasPartnerChannel()) ? 0 : idx / 2;
  if (k >= m_boardsOpened || k >= kAjaMaxBoards || !m_boards[k]) return 0xFFFFFFFFu;
  // The board sees its own first channel (video) or pair (audio) at bit 0.
  const uint32_t shift = (kind & kVideoKind) ? k : 2 * k;
  *boardMask = shift < 32 ? mask >> shift : 0;
  return k;
}

uint32_t CAjaKona::BufsInRecQ(uint32_t kind, uint32_t mask)
{
  uint32_t m = 0;
  const uint32_t k = queueBoard(kind, mask, &m);
  return k == 0xFFFFFFFFu ? 0 : m_boards[k]->BufsInRecQ(kind, m, k);
}

uint32_t CAjaKona::BufsInPlayQ(uint32_t kind, uint32_t mask)
{
  uint32_t m = 0;
  const uint32_t k = queueBoard(kind, mask, &m);
  return k == 0xFFFFFFFFu ? 0 : m_boards[k]->BufsInPlayQ(kind, m, k);
}

int32_t CAjaKona::GetRecFrame(DFRAME** out, uint32_t kind, uint32_t mask)
{
  const uint32_t idx = lowestChannel(mask);
  CKonaBoard* b = nullptr;
  uint32_t m = mask;
  if (kind & kVideoKind) {
    if (idx < m_boardsOpened && idx < kAjaMaxBoards) b = m_boards[idx];
  } else if (m_boardsOpened <= 1 || !m_boards[0] || m_boards[0]->HasPartnerChannel()) {
    b = m_boards[0];
  } else if (idx / 2 < m_boardsOpened && idx / 2 < kAjaMaxBoards) {
    b = m_boards[idx / 2];
    // Moves the pair down to bit 0: with two boards, mask 0xC has index 2 and reaches board 1 as
    // 3. Audio on a single board or one with a partner channel, and video, keep the mask as given.
    m = mask >> idx;
  }
  if (!b) {
    ErrOut("Kona: GetRecFrame: no board owns channel mask 0x%X\n", (unsigned)mask);
    return -1;
  }
  return b->GetRecFrame(out, kind, m);
}

// Finds the board that plays an audio mask by walking the boards and using up their channels. With
// two boards of capacity 3, mask 0xC does not fit the first, is shifted down by two and reaches
// the second as 3. A board with a partner channel takes the whole mask.
CKonaBoard* CAjaKona::audioPlayBoard(uint32_t mask, uint32_t* remaining) const
{
  uint32_t m = mask;
  *remaining = m;
  if (!m_boards[0]) return nullptr;
  if (m_boards[0]->HasPartnerChannel()) return m_boards[0];
  for (uint32_t i = 0; i < 8 && m_boards[i]; ++i) {
    CKonaBoard* b = m_boards[i];
    const uint32_t capacity = b->m_noAudio ? 0 : (b->IsFilmScanFormat() ? 3u : b->m_audioChannelMask);
    // A plain comparison is enough while the capacity is a run of ones from bit 0: any mask not
    // larger than it then fits inside. A board without audio has capacity 0 and is passed over
    // without shifting the mask.
    if (capacity >= m) {
      *remaining = m;
      return b;
    }
    if (!b->m_noAudio)
      for (uint32_t c = capacity; c & 1; c >>= 1) m >>= 1;
  }
  // No board had room for the mask, so the lowest channel number picks the board directly.
  const uint32_t idx = lowestChannel(mask);
  *remaining = m;
  return idx < m_boardsOpened && idx < kAjaMaxBoards ? m_boards[idx] : nullptr;
}

int32_t CAjaKona::GetPlayFrame(DFRAME** out, uint32_t bytes, uint32_t kind)
{
  // Callers without a mask mean the first channel or pair.
  return GetPlayFrameFor(out, bytes, kind, (kind & kVideoKind) ? 1u : 3u);
}

int32_t CAjaKona::GetPlayFrameFor(DFRAME** out, uint32_t bytes, uint32_t kind, uint32_t mask)
{
  const uint32_t idx = lowestChannel(mask);
  if (kind & kVideoKind) {
    if (idx >= m_boardsOpened || idx >= kAjaMaxBoards || !m_boards[idx]) {
      badChannel("Kona:GetPlayFrame Bad Channel");
      return -1;
    }
    const uint32_t least =
        m_codec ? fccGetMaxFrameSize(m_vid.bmi.compression, m_vid.bmi.width, m_vid.bmi.height, m_vid.bmi.bitCount,
                                     m_vid.rate, m_vid.scale)
                : m_sdFrameBufferBytes;
    const uint64_t want = uint64_t(least) + 8192;
    // The request is raised to one full frame plus 8192 bytes, and a larger request stays as it
    // is. For a frame of 829440 bytes the least is 837632. The sum is formed in 64 bits, so a very
    // large frame size is held at the maximum instead of wrapping to a small one.
    if (bytes < want) bytes = want > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(want);
    return m_boards[idx]->GetPlayFrame(out, bytes, kind, 1);
  }
  uint32_t m = 0;
  CKonaBoard* b = audioPlayBoard(mask, &m);
  if (!b) {
    badChannel("Kona:GetPlayFrame Bad Channel");
    return -1;
  }
  return b->GetPlayFrame(out, bytes, kind, m);
}

// Hands a filled frame to the board that plays its channel. Video goes on with mask 1, the board's
// own first channel, and audio with the mask audioPlayBoard worked out.
int32_t CAjaKona::PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t value, uint32_t mask)
{
  const uint32_t idx = lowestChannel(mask);
  if (frame && *frame) (*frame)->positionFlags &= ~0x30000u;  // the field marks
  CKonaBoard* b = nullptr;
  uint32_t m = 1;
  if (kind & kVideoKind) {
    if (idx < m_boardsOpened && idx < kAjaMaxBoards) b = m_boards[idx];
  } else {
    b = audioPlayBoard(mask, &m);
  }
  if (!b) {
    badChannel("Kona:PutPlayFrame Bad Channel");
    return -1;
  }
  DFRAME* f = frame ? *frame : nullptr;
  {
    // A frame at speed 0 while paused is a still; any other put of the
    // same address (a frame freed and handed out again) is not.
    std::lock_guard<std::mutex> g(m_stillLock);
    auto at = std::find(m_queuedStills.begin(), m_queuedStills.end(), f);
    // The old mark goes before a new one may be added, so an address is listed at most once. The
    // list holds bare addresses and owns no frames.
    if (at != m_queuedStills.end()) m_queuedStills.erase(at);
    if (f && value == 0 && m_state.command == MCMD_PAUSE) m_queuedStills.push_back(f);
  }
  // The still is what the output shows paused: the monitors show it too
  // (played frames reach them as they go out).
  if (f && (kind & kVideoKind) && value == 0 && m_state.command == MCMD_PAUSE && b == m_boards[0]) AddVidMon(f, 1);
  return b->PutPlayFrame(frame, kind, value, m);
}

// Frees the stills still waiting in the play queues, so they do not appear when playing starts.
// The list is swapped out under its lock and the queues are worked on after the lock is released.
// A listed frame that has already left the queues is forgotten and not freed.
void CAjaKona::DropQueuedStills()
{
  std::vector<DFRAME*> stills;
  {
    std::lock_guard<std::mutex> g(m_stillLock);
    stills.swap(m_queuedStills);
  }
  if (stills.empty()) return;
  uint32_t dropped = 0;
  auto drop = [&](d_List* l) {
    for (DFRAME* f : DevioRemoveListed(l, stills)) {
      DFrameMem(DFM_FREE, 0, 0, &f);
      ++dropped;
    }
  };
  drop(m_playQ);
  for (d_List* l : m_audioPlayQ) drop(l);
  if (dropped) ErrOut("Kona: play drops %u still frame(s) queued while paused\n", (unsigned)dropped);
}

// Takes the queued stills out of the play queues and returns the newest picture, which then
// belongs to the caller. Older pictures and all audio taken with them are freed. Null means no
// picture was waiting.
DFRAME* CAjaKona::TakeQueuedStill()
{
  std::vector<DFRAME*> stills;
  {
    std::lock_guard<std::mutex> g(m_stillLock);
    // Copied, not swapped out as in DropQueuedStills: marks of frames that are not found in the
    // queues stay in the list.
    stills = m_queuedStills;
  }
  if (stills.empty()) return nullptr;
  std::vector<DFRAME*> taken;
  DFRAME* newest = nullptr;
  auto take = [&](d_List* l, bool pictures) {
    // The list runs newest first: the first picture taken is the one shown.
    for (DFRAME* f : DevioRemoveListed(l, stills)) {
      taken.push_back(f);
      if (pictures && !newest) newest = f;
    }
  };
  take(m_playQ, true);
  for (d_List* l : m_audioPlayQ) take(l, false);
  {
    // Forgotten before they are freed: a freed frame handed out again and
    // queued as a new still must stay listed.
    std::lock_guard<std::mutex> g(m_stillLock);
    for (DFRAME* f : taken) {
      auto at = std::find(m_queuedStills.begin(), m_queuedStills.end(), f);
      if (at != m_queuedStills.end()) m_queuedStills.erase(at);
    }
  }
  for (DFRAME* f : taken)
    if (f != newest) DFrameMem(DFM_FREE, 0, 0, &f);
  return newest;
}

// Until a board keeps lists of its own, its lists are the owner's.
d_List* CAjaKona::GetPlayQueue()
{
  if (!m_boards[0]) return nullptr;
  return m_boards[0]->m_playVideoQ ? m_boards[0]->m_playVideoQ : BasePlayQueue();
}
d_List* CAjaKona::GetRecQueue()
{
  if (!m_boards[0]) return nullptr;
  return m_boards[0]->m_recVideoQ ? m_boards[0]->m_recVideoQ : BaseRecQueue();
}
d_List* CAjaKona::GetAuxRecQueue(uint32_t index)
{
  // Null stands for an index out of range as well as for a slot without a board.
  return index < kAjaMaxBoards && m_boards[index] ? m_boards[index]->m_recAuxQ : nullptr;
}

// Routes a command. Items are offered to the monitors, then to the tables here, then to
// KonaModeItem, and the first that handles one ends the matter. What is left goes to the base
// class, and then to the boards if it is an item or a transport command.
int32_t CAjaKona::SetMode(MEDIACMD* cmd)
{
  if (!cmd) return -1;
  const int32_t c = cmd->command;
  if (c == MCMD_GET_ITEM || c == MCMD_SET_ITEM || c == MCMD_GET_ITEM2) {
    int32_t monitorAnswer = 0;
    if (KonaMonitorItem(*this, cmd, &monitorAnswer)) return monitorAnswer;
    // These answer from the board's own tables (and call the base where
    // it takes part).
    switch (cmd->item) {
    case 727: return recordFileTypes(cmd);
    case 731: return compressionChoices(cmd);
    case 60002: return boardName(cmd);
    case 60003: return formatDescription(cmd);
    default: break;
    }
    int32_t itemAnswer = 0;
    if (KonaModeItem(*this, cmd, &itemAnswer)) return itemAnswer;
  }
  const bool itemCommand = c == MCMD_GET_ITEM || c == MCMD_SET_ITEM || c == MCMD_GET_ITEM2;
  if (!itemCommand) {
    switch (c) {
    // Speed, load and the commands after them are no business of this
    // back-end: neither the base nor the boards see them.
    case 6: case 7: case 8: case 9: case 10: case MCMD_COPY_STATE: return 0;
    case MCMD_STATUS: return statusCommand(cmd);
    case 5: return ejectCommand(cmd);
    case 13:
      ErrOut("ctSetState\n");
      // The base gets the new state, but its answer is dropped and the boards are not told.
      CDevio::SetMode(cmd);
      return 0;
    // The preparation has to run before the base class sees the command; the break then lets it
    // continue on the normal path to the base and the boards.
    case 3: case 4: case 20: prepareRecord(cmd); break;
    default: break;
    }
  }
  const int32_t r = CDevio::SetMode(cmd);
  // The timecode precedences, once the base has kept them, choose the first
  // channel's RP188 and LTC source.
  if (c == MCMD_SET_ITEM && (cmd->item == 33 || cmd->item == 34)) {
    if (m_boards[0]) m_boards[0]->SetMode(cmd);
    return r;
  }
  if (itemCommand) {
    if (cmd->item == 8) {
      // The timecode type is every channel's.
      for (CKonaBoard* b : m_boards)
        if (b) b->SetMode(cmd);
      return r;
    }
    // The first channel answers on a copy (never more than the standard
    // block); an item it has no handler for keeps the base's answer.
    if (!m_boards[0]) return r;
    uint32_t n = cmd->size;
    if (n > MEDIACMD_STD_SIZE) n = MEDIACMD_STD_SIZE;
    // A block too short for its header is not passed to the board, and the base's answer stands.
    if (n < MEDIACMD_HEADER_SIZE) return r;
    MEDIACMD copy;
    memset(&copy, 0, sizeof copy);
    memcpy(&copy, cmd, n);
    // The copy states its own length, so the board does not take it for longer than the bytes that
    // were copied. The caller's size is put back before the copy returns.
    copy.size = n;
    // An answer of -1 means the board does not handle the item. The copy is then thrown away, so
    // the caller's block keeps what the base wrote into it.
    if (m_boards[0]->SetMode(&copy) == -1) return r;
    copy.size = cmd->size;
    memcpy(cmd, &copy, n);
    return cmd->value;
  }
  // Commands 0 to 5 and 20 go on to the boards. Command 5 is in the range but was already answered
  // by ejectCommand above.
  const bool transport = (c >= 0 && c <= 5) || c == 20;
  // The base has seen the others; the boards do not.
  if (!transport) return 0;
  return transportCommand(cmd);
}
