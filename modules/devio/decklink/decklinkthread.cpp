// The DeckLink board's mode commands: its own items, the transport that
// switches the card between idle, capture and playout, the frame query and
// the worker thread.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "decklink.h"
#include "deviomode.h"
#include "hostprocess.h"
#include "kvcfg.h"
#include "kvconfigkeys.h"
#include "mediacmd.h"
#include "vclock.h"
#include "xjqutil.h"
#include "deviostate.h"

using namespace decklink;

namespace {

constexpr const char* kUnit = "modules/devio/decklink/decklinkthread";
constexpr const char* kUnitBoard = "modules/devio/decklink/decklink";

// Each bit says that the matching field of a command holds a value from the caller. A stop or
// record tests F_VALUE before reading value, and a record also tests F_START, F_END and F_SPEED
// before reading start, end and speed.
constexpr uint32_t F_VALUE = 0x40, F_START = 0x100, F_END = 0x400, F_SPEED = 0x10, F_MASKS = 0x20;

// Text longer than the field is cut to cap - 1 bytes, so the terminator fits whatever the length.
void setData(MEDIACMD* cmd, const std::string& text)
{
  const size_t cap = sizeof cmd->data;
  const size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
  memcpy(cmd->data, text.data(), n);
  cmd->data[n] = 0;
}

// The card's video input connections and the items' codes for them.
constexpr struct {
  int64_t conn;
  // Item 400 reads this table both ways: a get turns the card's connection into the code, a set
  // turns the code back into the connection. A new input needs one row here and a matching bit in
  // connectionWord.
  uint32_t code;
} kInputCodes[] = {{1, 256}, {2, 0x100000}, {8, 128}, {16, 1}, {32, 2}};

// The connections the card offers (its attribute's bits) as the items'
// word; an SDI input also carries 0x2000000. SDI alone when the card does
// not say.
uint32_t connectionWord(IDeckLinkProfileAttributes* attributes, uint32_t id, uint32_t sdi)
{
  int64_t offered = 0;
  // The fallback leaves out 0x2000000 even for a caller that passed 0x2000100 as sdi. When the
  // card does answer, offered = 3 with that sdi gives 0x2000100 | 0x100000 = 0x2100100.
  if (!attributes || Failed(attributes->GetInt(id, &offered))) return 0x100;
  uint32_t word = 0;
  if (offered & 1) word |= sdi;
  if (offered & 2) word |= 0x100000;
  if (offered & 8) word |= 0x80;
  if (offered & 16) word |= 1;
  if (offered & 32) word |= 2;
  return word;
}

} // namespace

// The compressions offered for an encode format (item 731), with the
// RGB rows the card takes; -1 inside a scope program.
uint32_t CBMDeckLink::CompressionsOffered(uint32_t encodeFormat)
{
  // s starts at 0, so a query that leaves it unwritten counts as a format the card does not take.
  auto takes = [&](uint32_t pf) {
    int32_t s = 0;
    IsVideoModeSupported(m_connection, m_displayMode, pf, 0, &s);
    return s != 0;
  };
  // Each RGB row is added only when the card takes its pixel format in the current mode. With both
  // taken, 0x101AB00 becomes 0x4505AB00.
  auto rgb = [&](uint32_t base) {
    if (takes(bmdFormat10BitRGBX)) base |= 0x44000000u;
    if (takes(bmdFormat12BitRGB)) base |= 0x40000u;
    return base;
  };
  switch (encodeFormat) {
  case 1: return 0x1003B00u;
  case 2: return 0x103BB05u;
  case 4:
    // Asking has a side effect for this format: a chosen compression with neither 0x8000 nor 0x80
    // set is replaced by 0x8000, so that the choice is one of the two offered.
    if (!(m_compression & 0x8080u)) m_compression = 0x8000;
    return 0x8080u;
  case 8: return 0x101A000u;
  case 16: case 0x20000: case 0x4000000: return 0x80u;
  case 64: return 0x10080u;
  // All ones is a marker, not a set of bits. Item 731 tests for it and then skips its masks.
  case 128: return IsScopeHostProcess() ? 0xFFFFFFFFu : rgb(0x101AB00u);
  case 256: return 0x1002000u;
  case 8192: return 0x10000u;
  case 0x4000: return rgb(0x1001000u);
  case 0x40000: return 0xB00u;
  case 0x80000: return 0x1008080u;
  case 0x200000: case 0x800000: return 8u;
  case 0x400000: return 0x1010B90u;
  case 0x1000000: return 0x94u;
  case 0x2000000: return 5u;
  case 0x10000000: return 0x88u;
  default: return 0;   // 32, 512 ... 0x8000000: none
  }
}

// The bit depths the opened compression allows for an encode format (item
// 722: 1 8-bit, 2 10-bit, 3 both, or the layout's own word); the depths it
// cannot take move "Bits". start stays where the format says nothing.
void CBMDeckLink::BitDepthsOffered(uint32_t encodeFormat, int32_t* start)
{
  const uint32_t c = m_openedCompression;
  const bool codecRow = c >= 0x8000 && c <= 0x800F;
  const uint32_t code = m_codecFourCC;
  const bool tenBitCodec = code == 0x41563130u || code == 0x41566433u || code == 0x41566434u || code == 0x41566436u ||
                           code == 0x646E7271u;
  // Keeps m_bits when it is in the list and otherwise falls back. For format 128 a depth of 12
  // stays, while 16 becomes 10.
  auto bits = [&](std::initializer_list<uint32_t> kept, uint32_t otherwise) {
    if (std::find(kept.begin(), kept.end(), m_bits) == kept.end()) m_bits = otherwise;
  };
  // The DNx rows by the codec code: both depths for the 10-bit codes.
  auto dnx = [&] {
    if (tenBitCodec) {
      *start = 3;
      bits({8, 10}, 8);
    } else {
      // For the other codes start is left as the caller passed it, and only the depth is forced.
      m_bits = 8;
    }
  };
  const bool plain1 = c == 1;
  switch (encodeFormat) {
  case 1:
  case 2:
    // The comma keeps both assignments under the one condition. A compression that matches no
    // branch leaves start and m_bits untouched.
    if (c == 4096) *start = 2, m_bits = 10;
    else if (codecRow) dnx();
    else if (c == 4) *start = 1;
    else if (c == 1) *start = 2;
    break;
  case 16: case 0x20000: *start = 1, m_bits = 8; break;
  case 32: case 0x200000: case 8192: *start = 2, m_bits = 10; break;
  case 128: *start = 3, bits({8, 10, 12}, 10); break;
  case 256: case 0x8000: case 0x40000: case 0x1000000: *start = plain1 ? 2 : 1, m_bits = 8; break;
  case 512: case 1024: case 2048: *start = 16; break;
  case 4096: *start = 48; break;
  // 10 is not in the list but survives all the same, because it is also the fallback; 8 becomes
  // 10.
  case 0x4000: *start = 34, bits({12, 36}, 10); break;
  case 0x80000: *start = codecRow ? 3 : 1, m_bits = 8; break;
  case 0x100000: case 0x800000: case 0x8000000: *start = 32; break;
  case 0x2000000: *start = c == 4 ? 1 : plain1 ? 2 : 3; break;
  case 0x4000000: *start = 1; break;
  case 0x10000000: *start = (c == 128 || c == 4) ? 1 : 2, m_bits = 10; break;
  // Here m_bits is left alone. Compression 128 or 4 gives 1, compression 1 gives 2 and anything
  // else gives 3.
  default: *start = (c == 128 || c == 4) ? 1 : plain1 ? 2 : 3; break;
  }
}

// Returns true when the item is dealt with, its answer in *result. False means the command goes on
// to Transport, so a case that returns false still gets an answer there.
bool CBMDeckLink::SetModeItem(MEDIACMD* cmd, int32_t* result)
{
  const int32_t c = cmd->command;
  if (c != MCMD_GET_ITEM && c != MCMD_SET_ITEM && c != MCMD_GET_ITEM2) return false;
  const bool set = c == MCMD_SET_ITEM;
  auto answer = [&](int32_t v) {
    *result = v;
    return true;
  };
  // Hands the whole command to the monitor window through the hook; -1 when there is no window or
  // no hook is installed.
  auto toMonitor = [&]() -> int32_t {
    if (!m_videoMonitorHandle || !g_devioModeHooks.handleSetMode) return -1;
    return g_devioModeHooks.handleSetMode(m_videoMonitorHandle, cmd);
  };
  switch (cmd->item) {
  case 100: return answer(cmd->value);
  // The computer-display monitor of the card's pictures, as every capture
  // and playout board keeps it.
  case 64000: return answer(DevioVideoMonitorItem(this, cmd, !set, &m_monitorVid, "Decklink"));
  case 64001:
  case 64018: {
    if (!m_videoMonitorHandle) return answer(cmd->value);
    char title[256] = {};
    DevioModeGetText(cmd, 0, title, sizeof(title));
    // A title that is not a known host process has start and end overwritten with -1 before the
    // monitor sees the command.
    if (IsKnownHostProcess(title) == 0) cmd->start = cmd->end = -1;
    return answer(toMonitor());
  }
  case 64010:
    if (!m_videoMonitorHandle) return false;
    return answer(toMonitor());
  case 200:
    // The base class gets the command first and the board's own answers are written over it
    // afterwards. The same order holds for most items below; swapping it would let the base have
    // the last word.
    CDevio::SetMode(cmd);
    if (!set) {
      int64_t mach = 0;
      cmd->start = m_attributes && !Failed(m_attributes->GetInt(BMDDeckLinkMaximumAudioChannels, &mach)) ? 1584 : 1024;
      // These defaults stand when there is no configuration interface, so the answer is then 1024.
      int64_t aicn = 1;
      bool consumer = false;
      if (m_config) {
        m_config->GetInt(bmdDeckLinkConfigAudioInputConnection, &aicn);
        m_config->GetFlag(bmdDeckLinkConfigAnalogAudioConsumerLevels, &consumer);
      }
      // These are the codes a set accepts, but a set also takes 1 for 16 and 2 for 32. A set of 1
      // that the card accepts therefore reads back as 16.
      cmd->value = aicn == 2 ? 512 : aicn == 4 ? (consumer ? 16 : 32) : 1024;
      cmd->flags = 0x140;
      return answer(cmd->value);
    }
    if (m_config) {
      const uint32_t v = (uint32_t)cmd->value;
      // -1 means the code is not known: the card's audio connection then stays as it is, though
      // the code is still stored below as the current input.
      int64_t aicn = -1;
      bool consumer = false;
      if (v == 1 || v == 16) aicn = 4, consumer = true;
      else if (v == 2 || v == 32) aicn = 4;
      else if (v == 512) aicn = 2;
      else if (v == 1024) aicn = 1;
      if (aicn > 0) {
        Check(m_config->SetInt(bmdDeckLinkConfigAudioInputConnection, aicn), kUnitBoard, __LINE__);
        Check(m_config->SetFlag(bmdDeckLinkConfigAnalogAudioConsumerLevels, consumer), kUnitBoard, __LINE__);
      }
      // The DeckLink API drops changed settings when the configuration object is released unless
      // they are written to the preferences.
      Check(m_config->WriteConfigurationToPreferences(), kUnitBoard, __LINE__);
    }
    m_audioInputCurrent = (uint32_t)cmd->value;
    {
      uint32_t v = m_audioInputCurrent;
      kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "AudioInputCurrent", &v, 1);
    }
    return answer(cmd->value);
  case 225:
    CDevio::SetMode(cmd);
    cmd->flags = 0x560;
    cmd->audioMask = m_audioProbe;
    cmd->start = (int32_t)m_audioChannels;
    cmd->end = (int32_t)m_audioMonitor;
    return answer((int32_t)m_audioChannels);
  case 226:
  case 227: {
    // The base's result is kept as the answer, also for a set whose index is out of range and
    // changes nothing. The index comes in audioMask and the new entry in value.
    const int32_t r = CDevio::SetMode(cmd);
    // The map has 32 entries: indexes 0 to 31 only.
    if (set && cmd->audioMask < 32) {
      uint32_t* map = cmd->item == 226 ? m_audioMapIn : m_audioMapOut;
      map[cmd->audioMask] = (uint32_t)cmd->value;
      // The entry just written takes effect through the rebuilt maps, so this must follow the
      // store.
      RebuildChannelMaps();
    }
    return answer(r);
  }
  case 228:
    if (set) m_audioMonitor = (uint32_t)cmd->value;
    cmd->start = (int32_t)m_audioChannels;
    cmd->value = (int32_t)m_audioMonitor;
    return answer(cmd->value);
  case 307:
    CDevio::SetMode(cmd);
    cmd->value = cmd->start = cmd->end = 1;
    return answer(1);
  case 400: {
    if (!set) {
      CDevio::SetMode(cmd);
      int64_t vicn = 1;
      if (m_config) m_config->GetInt(bmdDeckLinkConfigVideoInputConnection, &vicn);
      uint32_t code = 0;
      for (const auto& i : kInputCodes)
        if (i.conn == vicn) code = i.code;
      // A connection outside the table, such as 4, has no code to report. The get then switches
      // the card to connection 1 and answers 256, so that card and answer agree.
      if (!code) {
        if (m_config) m_config->SetInt(bmdDeckLinkConfigVideoInputConnection, 1);
        code = 256;
      }
      cmd->value = (int32_t)code;
      cmd->start = (int32_t)connectionWord(m_attributes, BMDDeckLinkVideoInputConnections, 0x2000100);
      cmd->flags = 0x140;
      return answer(cmd->value);
    }
    CDevio::SetMode(cmd);
    const uint32_t v = (uint32_t)cmd->value;
    int64_t conn = 0;
    for (const auto& k : kInputCodes)
      if (k.code == v) conn = k.conn;
    if (m_config) {
      int64_t aicn = 1;
      m_config->GetInt(bmdDeckLinkConfigAudioInputConnection, &aicn);
      // Connections 8, 16 and 32 are not used together with audio connection 1. Audio is moved to
      // 4 before the video input changes.
      if (aicn == 1 && (conn == 8 || conn == 16 || conn == 32)) m_config->SetInt(bmdDeckLinkConfigAudioInputConnection, 4);
      if (conn) {
        Check(m_config->SetInt(bmdDeckLinkConfigVideoInputConnection, conn), kUnitBoard, __LINE__);
        m_videoInputCurrent = v;
      } else if (v != 4) {
        // An unknown code falls back to connection 1, stored as 256. If the card refuses that, it
        // goes to connection 16, stored as 1, with the same audio move as above. Code 4 skips the
        // fallback: it is stored and the card's video connection is left alone.
        if (!Failed(m_config->SetInt(bmdDeckLinkConfigVideoInputConnection, 1))) m_videoInputCurrent = 256;
        else {
          if (aicn == 1) m_config->SetInt(bmdDeckLinkConfigAudioInputConnection, 4);
          Check(m_config->SetInt(bmdDeckLinkConfigVideoInputConnection, 16), kUnitBoard, __LINE__);
          m_videoInputCurrent = 1;
        }
      } else {
        m_videoInputCurrent = v;
      }
      Check(m_config->WriteConfigurationToPreferences(), kUnitBoard, __LINE__);
    }
    // What is remembered is the input really chosen, while the caller gets its own value back. A
    // set of 3 that falls back to connection 1 stores 256 and answers 3.
    m_inputCode = m_videoInputCurrent;
    uint32_t stored = m_videoInputCurrent;
    kvCFGValueDword(KV_CFG_SHARED, m_cfgKey, "VideoInputCurrent", &stored, 1);
    return answer(cmd->value);
  }
  case 417: {
    // The detected input format; 0 while the input has no source.
    int64_t mode = 0;
    char name[64];
    // The missing source is tested first, so that a mode the card may still report is not shown as
    // live input.
    if (m_noSource.load()) {
      cmd->value = 0;
      setData(cmd, "No input");
    } else if (m_status && !Failed(m_status->GetInt(bmdDeckLinkStatusDetectedVideoInputMode, &mode))) {
      cmd->value = (int32_t)DisplayModeToSignalFormat((uint32_t)mode);
      setData(cmd, DevioSignalFormatName((uint32_t)cmd->value, name, sizeof name));
    } else {
      // Without a status interface, or when it gives no mode, the board's own current format is
      // the answer.
      cmd->value = (int32_t)m_signalFormat;
      setData(cmd, DevioSignalFormatName(m_signalFormat, name, sizeof name));
    }
    cmd->flags = 0x2040;
    return answer(cmd->value);
  }
  case 309: {
    CDevio::SetMode(cmd);
    if (!set) {
      cmd->value = (int32_t)m_outputConversion;
      cmd->start = 15;
      cmd->flags = 0x140;
      return answer(cmd->value);
    }
    m_outputConversion = (uint32_t)cmd->value;
    // 2: no conversion for the standard-definition formats, 720p cross-
    // conversion for the others.
    static constexpr uint32_t kStandardDefinition[] = {0x1100401D, 0x1120421D, 0x11A04019, 0x11A04219, 0x2110421D, 0x21A04219};
    // -1 leaves the card's conversion alone. A value of 3, for example, is remembered in
    // m_outputConversion and returned by a get, but is not sent to the card.
    int64_t vocm = -1;
    const uint32_t v = (uint32_t)cmd->value;
    if (v == 1) vocm = FourCC("none");
    else if (v == 2)
      vocm = std::find(std::begin(kStandardDefinition), std::end(kStandardDefinition), m_signalFormat) !=
                     std::end(kStandardDefinition)
                 ? FourCC("none")
                 : FourCC("720c");
    else if (v == 4 || v == 8 || v == 16 || v == 32) vocm = FourCC("720c");
    if (m_config && vocm != -1) {
      Check(m_config->SetInt(bmdDeckLinkConfigVideoOutputConversionMode, vocm), kUnitBoard, __LINE__);
      Check(m_config->WriteConfigurationToPreferences(), kUnitBoard, __LINE__);
    }
    return answer(cmd->value);
  }
  case 600: {
    CDevio::SetMode(cmd);
    if (set) return answer(cmd->value);
    cmd->start = (int32_t)connectionWord(m_attributes, BMDDeckLinkVideoOutputConnections, 0x100);
    cmd->flags = 0x140;
    return answer(cmd->value);
  }
  case 601:
  case 1029: {
    CDevio::SetMode(cmd);
    if (set) return answer(cmd->value);
    bool locked = false;
    // A board without an output is treated like a card that has no reference input, so the
    // branches below need just one test for both.
    const decklink::HRESULT r = m_output ? m_output->GetReferenceStatus(&locked) : E_NOTIMPL;
    if (cmd->item == 601) {
      cmd->start = 1;
      cmd->value = r == E_NOTIMPL ? 0 : locked ? 1 : 0;
    } else if (!m_output) {
      // r is E_NOTIMPL here as well, so this branch has to come before the next one, which would
      // answer -1.
      cmd->value = 0;
      cmd->start = (int32_t)m_signalFormat;
    } else if (r == E_NOTIMPL) {
      cmd->value = cmd->start = -1;
    } else {
      cmd->value = locked ? 1 : 0;
      cmd->start = (int32_t)m_signalFormat;
    }
    return answer(cmd->value);
  }
  case 602: {
    CDevio::SetMode(cmd);
    if (set) return answer(cmd->value);
    bool locked = false;
    // Only E_NOTIMPL counts as having no reference; after any other result the item still reports
    // one, locked or not.
    const bool none = !m_output || m_output->GetReferenceStatus(&locked) == E_NOTIMPL;
    cmd->value = none ? 1 : 2;
    cmd->start = none ? 1 : 3;
    cmd->end = 0;
    setData(cmd, "Unknown");
    return answer(cmd->value);
  }
  case 722: {
    // The board's own rule decides "Bits": the base's answer writes a DNx
    // layout code (1 or 2) there, which a get must not leave behind.
    const uint32_t bits = m_bits;
    CDevio::SetMode(cmd);
    if (!set) {
      // This must come before BitDepthsOffered, which checks m_bits against its lists. A set skips
      // it and keeps what the base stored.
      m_bits = bits;
      cmd->flags = 0x560;
      BitDepthsOffered(m_encodeFormat, &cmd->start);
    }
    return answer(cmd->value);
  }
  case 727: {
    // The encode format: the base stores a set (with the bits and the
    // compression it brings) for items 722 and 731 and the next OpenVideo.
    CDevio::SetMode(cmd);
    if (set) return answer(cmd->value);
    auto takes = [&](uint32_t pf) {
      // With no input interface yet, the question goes to the output side. m_input is fetched when
      // the card first enters capture, so the same query can take the other path later.
      if (!m_input && m_output) {
        bool ok = false;
        uint32_t actual = 0;
        return !Failed(m_output->DoesSupportVideoMode(m_connection, m_displayMode, pf, bmdNoVideoInputConversion, 0,
                                                      &actual, &ok)) &&
               ok;
      }
      int32_t s = 0;
      IsVideoModeSupported(m_connection, m_displayMode, pf, 0, &s);
      return s != 0;
    };
    cmd->value = (int32_t)m_encodeFormat;
    // The two optional formats are added to a fixed word. When the card takes both, 0x164E21F7
    // becomes 0x164E65F7.
    cmd->start = (int32_t)(0x164E21F7u | (takes(bmdFormat8BitBGRA) ? 0x400u : 0u) | (takes(bmdFormat10BitRGBX) ? 0x4000u : 0u));
    return answer(cmd->value);
  }
  case 731: {
    // A set chooses the compression the next OpenVideo opens.
    CDevio::SetMode(cmd);
    if (set) m_compression = (uint32_t)cmd->value;
    // The answer is the compression that is open now, so right after a set it can still be the
    // earlier one.
    cmd->value = (int32_t)m_openedCompression;
    cmd->end = (int32_t)m_codecFourCC;
    int32_t yuv = 0;
    IsVideoModeSupported(m_connection, m_displayMode, bmdFormat8BitYUV, 0, &yuv);
    // When the card does not take 8-bit YUV in the current mode, no compression is offered for any
    // encode format.
    uint32_t offered = yuv ? CompressionsOffered(m_encodeFormat) : 0;
    if (offered != 0xFFFFFFFFu) {
      if (m_allowAltCompression) offered |= 0x80000000u;
      // The height is made positive because bitmap headers use a negative one for top-down
      // pictures. For encode format 1 the word 0x1003B00 becomes 0x1003300 at 576 lines and
      // 0x1003800 at 1080.
      offered &= abs(m_vid.bmi.height) < 720 ? 0xFFFE77FFu : 0xFFFFFCFFu;
    }
    cmd->start = (int32_t)offered;
    cmd->speed = m_bits == 10 ? 8192 : 0x1000000;
    return answer(cmd->value);
  }
  case 730: {
    CDevio::SetMode(cmd);
    int64_t vicn = 0;
    if (m_config) m_config->GetInt(bmdDeckLinkConfigVideoInputConnection, &vicn);
    cmd->flags = 0x140;
    cmd->start = 5;
    cmd->value = 1;
    return answer(1);
  }
  case 738:
    CDevio::SetMode(cmd);
    cmd->flags = 0x540;
    cmd->value = (int32_t)m_audioBits;
    cmd->start = 16;
    cmd->end = 24;
    return answer(cmd->value);
  case 800: cmd->value = 0; return answer(0);
  case 1039: {
    std::lock_guard<std::mutex> g(m_statusLock);
    // The first five words of the current status are copied under the lock so that they belong to
    // one frame; without a status they read as zero. std::mutex is not recursive, so nothing
    // called while it is held may take m_statusLock again.
    uint32_t w[5] = {};
    if (m_curStatus) memcpy(w, m_curStatus, sizeof w);
    cmd->value = (int32_t)w[1];
    cmd->start = (int32_t)w[2];
    cmd->videoMask = w[3];
    cmd->audioMask = w[4];
    cmd->end = (int32_t)tcType();
    cmd->dataMask = tcType();
    cmd->flags = 0x560;
    return answer(cmd->value);
  }
  case 1040:
  case 1041:
  case 1042:
  case 1043:
    CDevio::SetMode(cmd);
    cmd->flags &= ~0x570u;
    cmd->value = cmd->start = cmd->end = -1;
    cmd->videoMask = 0xFFFFFFFFu;
    // Item 1043 keeps the audio mask, data mask and speed that the base left; the other three
    // items blank them too.
    if (cmd->item != 1043) {
      cmd->audioMask = cmd->dataMask = 0xFFFFFFFFu;
      cmd->speed = -1;
    }
    return answer(-1);
  case 20000: {
    CDevio::SetMode(cmd);
    const int32_t mode = m_transportMode.load();
    // Play and pause count the playout queue, and every other transport mode counts the record
    // queue.
    cmd->start = (int32_t)((mode == 1 || mode == 2) ? BufsInPlayQ(1, 0) : BufsInRecQ(1, 0));
    uint32_t buffered = 0;
    if (m_output && mode != 3) m_output->GetBufferedVideoFrameCount(&buffered);
    cmd->value = (int32_t)buffered;
    cmd->dataMask += 15;
    return answer(cmd->value);
  }
  case 900: {
    CDevio::SetMode(cmd);
    char name[64];
    cmd->flags = 0x140;
    cmd->start = (int32_t)m_rasterFlags;
    // The "no format" word 0xFFFFFFFF is reported as 0, and the name below is looked up for that
    // 0.
    cmd->value = m_signalFormat == 0xFFFFFFFFu ? 0 : (int32_t)m_signalFormat;
    setData(cmd, DevioSignalFormatName((uint32_t)cmd->value, name, sizeof name));
    return answer(cmd->value);
  }
  case 1028:
    CDevio::SetMode(cmd);
    cmd->value = 1;
    cmd->start = (int32_t)m_signalFormat;
    return answer(1);
  case 60002:
    cmd->value = 1;
    setData(cmd, "BlackMagic " + m_cardName);
    cmd->flags = (cmd->flags & ~0xA80u) | 0x2040u;
    return answer(1);
  case 60003: {
    char name[64];
    cmd->value = 1;
    setData(cmd, std::string(DevioSignalFormatName(m_signalFormat, name, sizeof name)) + " BlackMagic");
    return answer(1);
  }
  case -3:
    CDevio::SetMode(cmd);
    // Gets and sets take the same path here. Multiples of 8 from 0 to 32760 are kept; 4097 or -8
    // resets the alignment to 0.
    if (cmd->value >= 0 && cmd->value <= 0x7FFF && cmd->value % 8 == 0) {
      m_ancAlign = (uint32_t)cmd->value;
      return answer(cmd->value);
    }
    m_ancAlign = 0;
    cmd->value = 0;
    return answer(0);
  default: return false;
  }
}

// Tries the board's items first and the transport second. A missing command, or a board without
// its play queue, answers 0 and changes nothing.
int32_t CBMDeckLink::SetMode(MEDIACMD* cmd)
{
  if (!cmd || !m_playQ) return 0;
  int32_t result = -1;
  if (SetModeItem(cmd, &result)) {
    if (cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_GET_ITEM2) return cmd->value;
    // A set whose result is 0 or 1 answers with the command's value instead. Other results, such
    // as -1 from a monitor that is not there, are passed on as they are.
    if (result == 0 || result == 1) return cmd->value;
    return result;
  }
  return Transport(cmd);
}

int32_t CBMDeckLink::Transport(MEDIACMD* cmd)
{
  const uint32_t now = vsyncGetCurMs();
  // 33366 microseconds, one frame at 29.97 per second, stands in until the frame period is known.
  const uint32_t us = m_sys.framePeriodUs ? m_sys.framePeriodUs : 33366;
  // Copies no more than the smaller of the caller's size and m_state, so a shorter command is not
  // read past its end. The play speed is then taken from the stored state.
  auto keep = [&] {
    const size_t n = cmd->size < sizeof m_state ? cmd->size : sizeof m_state;
    DevioStoreState(&m_state, cmd, n);
    m_playSpeed = m_state.speed;
  };
  switch (cmd->command) {
  case MCMD_STOP: {
    // While this is non-zero, stop and record are refused before the card or the queues are
    // touched.
    if (m_item1017Lo) return -1;
    // Stop puts the card into its capture mode, not mode 0; only the transport mode goes to 0.
    SetDeckLinkMode(1);
    ClearPlayQ();
    // Frame takes m_statusLock itself, so it has to be called before the guard below.
    const int32_t pos = (cmd->flags & F_VALUE) ? cmd->value : Frame(nullptr, nullptr, 1);
    m_recordStartPos = pos;
    if (m_curStatus) {
      std::lock_guard<std::mutex> g(m_statusLock);
      m_curStatus->frameNumber = pos;
    }
    m_framesCaptured = 0;
    m_recordStartMs = 0xFFFFFFFFu;
    m_tcStamping = false;   // the record's first timecode ends with it
    m_transportMode = 0;
    m_lastCommandMs = now;
    keep();
    CDevio::SetMode(cmd);
    // The state has already changed when the card is gone; only the return value tells the caller.
    return CardPresent() ? 0 : -1;
  }
  case MCMD_PAUSE: {
    CDevio::SetMode(cmd);
    SetDeckLinkMode(0);
    const int32_t mode = m_transportMode.load();
    // From stop or record the board goes to 18 and drops the captured frames. From play it goes to
    // 1, the paused state in which the worker shows stills from the playout queue.
    if (mode == 0 || mode == 3 || mode == 4) {
      m_transportMode = 18;
      ClearRecQ();
    } else {
      FlushPlayQ(0, true);
      m_transportMode = 1;
    }
    keep();
    return CardPresent() ? 0 : -1;
  }
  case MCMD_PLAY: {
    SetDeckLinkMode(2);
    ClearRecQ();
    // A play that repeats while playing, with flag 2 set, leaves queue, speed and start time as
    // they are.
    if (m_transportMode.load() == 2 && (cmd->flags & 2)) return 0;
    // A play that gives a start or a value begins with an empty queue. Otherwise the queued frames
    // are kept, and only the stills are dropped when play was not already running.
    if (cmd->flags & (0x100 | 0x40)) ClearPlayQ();
    else if (m_transportMode.load() != 2) DropStills();
    uint32_t start;
    // With all the 0x10006 flags set, item is the start time in milliseconds and no delay is
    // added. Otherwise the delay in frames is turned into milliseconds: a delay of 5 with a
    // multiplier of 1 gives 5 * 33366 / 1000 = 166. The 64-bit product keeps long delays from
    // overflowing.
    if ((cmd->flags & 0x10006) == 0x10006) start = (uint32_t)cmd->item;
    else start = ((cmd->flags & 0x10006) == 0x10002 ? m_playStartMs : now) +
                 (uint32_t)((uint64_t)m_playDelay * us * m_frameMultiplier / 1000);
    m_playSpeed = cmd->speed;   // before the start sets the card's audio going
    m_playStartTarget = start;
    cmd->flags |= 0x10006;
    m_lastCommandMs = now;
    // This follows the speed and the start target because the worker thread reads them once it
    // sees mode 2.
    m_transportMode = 2;
    keep();
    CDevio::SetMode(cmd);
    return CardPresent() ? 0 : -1;
  }
  case MCMD_RECORD:
  case MCMD_RECORD_NEW: {
    if (m_item1017Lo) return -1;
    SetDeckLinkMode(1);
    ClearPlayQ();
    int32_t pos = Frame(nullptr, nullptr, 1);
    if (cmd->flags & F_START) pos = cmd->start;
    if (cmd->flags & F_VALUE) pos = cmd->value;
    // Catches negative positions as well as 0x7FFFFFFF: -1 becomes 0xFFFFFFFF in the unsigned test
    // and the record starts at 0.
    if ((uint32_t)pos > 0x7FFFFFFEu) pos = 0;
    ClearRecQ();
    // MCMD_RECORD_NEW keeps this value, which means that no start time has been set; Frame tests
    // for it.
    uint32_t startMs = 0xFFFFFFFFu;
    if (cmd->command == MCMD_RECORD) {
      if ((cmd->flags & 0x10006) == 0x10006) {
        startMs = (uint32_t)cmd->item;
        ErrOut("\nWe have a target %d ", (int)startMs);
      } else if ((cmd->flags & 0x10006) == 0x10002) {
        startMs = (uint32_t)cmd->item + (us & 0x3FFFFFFF) / 250;
        ErrOut("\nWe have a start %d", (int)startMs);
      } else {
        // us / 250 is four frame periods in milliseconds, 133 for 33366. With the half frame added
        // below, 16, the record starts at now + 149.
        startMs = now + (us & 0x3FFFFFFF) / 250;
        ErrOut("\nSetting start time manual %d", (int)startMs);
      }
      cmd->flags |= 0x10006;
      startMs += us / 2000;
    }
    m_recordStartPos = pos;
    if (m_curStatus) {
      std::lock_guard<std::mutex> g(m_statusLock);
      m_curStatus->frameNumber = pos;
    }
    // A record carries its timecode offset in the speed field; 0x7FFFFFFF there means none was
    // given.
    m_recordTcOffset = (cmd->flags & F_SPEED) && cmd->speed != 0x7FFFFFFF ? (uint32_t)cmd->speed : 0;
    m_recordTcStart = m_recordTcOffset.load();
    m_recordTcTypeWord = m_recordTcTypeWord2 = tcType();
    m_tcStamping = TcStartSet(m_recordTcStart.load());
    m_recordEnd = (cmd->flags & F_END) ? (uint32_t)cmd->end : 0xFFFFFFFFu;
    m_framesCaptured = 0;
    m_recordStartMs = startMs;
    m_lastCommandMs = now;
    // Comes after the position, timecode and start time, so that whoever sees mode 3, such as
    // Frame, finds them in place.
    m_transportMode = 3;
    keep();
    CDevio::SetMode(cmd);
    return CardPresent() ? 0 : -1;
  }
  case MCMD_EJECT: ErrOut("ctEject"); return CDevio::SetMode(cmd);
  case MCMD_STATUS: return AnswerStateQuery(cmd, m_transportMode.load());
  case MCMD_GET_ITEM:
  case MCMD_SET_ITEM:
  case MCMD_GET_ITEM2:
    // SetModeItem has had its turn by now. These items are answered -1 here and do not reach the
    // base class.
    if ((cmd->item >= 402 && cmd->item <= 416) || (cmd->item >= 500 && cmd->item <= 509) || cmd->item == 608 ||
        cmd->item == 609 || cmd->item == 915) {
      cmd->value = -1;
      return -1;
    }
    if (cmd->item >= 902 && cmd->item <= 904) return cmd->value;
    if (cmd->item == 65546) {
      cmd->value = (int32_t)m_curFrameMs.load();
      cmd->flags = 0x40;
    }
    return CDevio::SetMode(cmd);
  default: return CDevio::SetMode(cmd);
  }
  (void)F_MASKS;
}

// Takes the card from one mode to another under m_modeLock: first the old mode is shut down, then
// the new one set up. Mode 1 is capture, 2 scheduled playout and 0 an enabled output with nothing
// scheduled; -1 marks a playout whose callbacks could not be installed. Card errors go through
// Check and the return value is 0 in every case.
int32_t CBMDeckLink::SetDeckLinkMode(int32_t mode)
{
  std::lock_guard<std::mutex> g(m_modeLock);
  const int32_t old = m_deckLinkMode.load();
  // A failed playout is held as -1, so asking for mode 2 again does not stop here but tries the
  // whole setup anew.
  if (mode == old) return 0;
  // Leave the old mode.
  if (old == -1 && m_input) {
    m_input->SetCallback(nullptr);
    m_input->FlushStreams();
    m_input->StopStreams();
    m_input->DisableVideoInput();
    m_input->DisableAudioInput();
  }
  if ((old == 0 || old == -1) && m_output) {
    uint32_t buffered = 0;
    // Flushes when samples are waiting and also when the card cannot say how many there are.
    if (Failed(m_output->GetBufferedAudioSampleFrameCount(&buffered)) || buffered) m_output->FlushBufferedAudioSamples();
    m_output->SetScheduledFrameCompletionCallback(nullptr);
    m_output->SetAudioCallback(nullptr);
    // Going from 0 to 2 leaves the output enabled. It is switched off for capture, or after a
    // failed playout.
    if (mode == 1 || old == -1) {
      m_output->DisableVideoOutput();
      m_output->DisableAudioOutput();
    }
  }
  if (old == 1 && m_input) {
    Check(m_input->FlushStreams(), kUnit, __LINE__);
    Check(m_input->StopStreams(), kUnit, __LINE__);
    Check(m_input->DisableVideoInput(), kUnit, __LINE__);
    Check(m_input->DisableAudioInput(), kUnit, __LINE__);
  }
  if (old == 2 && m_output) {
    m_output->FlushBufferedAudioSamples();
    // A stop time of 0 makes the card stop at once rather than at a later stream time.
    m_output->StopScheduledPlayback(0, nullptr, 0);
    m_framesScheduled = 0;
    if (mode != 0) {
      m_output->DisableVideoOutput();
      m_output->DisableAudioOutput();
    }
  }
  // Stands for a request that no branch below takes up, such as mode 0 without an output.
  m_deckLinkMode = 0;
  // Enter the new one.
  if (mode == 1) {
    if (!m_input && m_card) m_card->QueryInterface(IID_IDeckLinkInput, (void**)&m_input);
    if (!m_input) {
      ErrFmtOut(KV_SEV_WARNING, 0, 0, "WARNING(DevIODLThread): %s\n", "Unable to get decklink input");
    } else {
      Check(m_input->SetCallback(m_videoInput), kUnit, __LINE__);
      if (m_channelCount) {
        // The input is opened with 2, 8 or 16 channels, so other counts are raised: 6 opens 8 and
        // 10 opens 16.
        const uint32_t n = m_channelCount == 2 ? 2 : m_channelCount <= 8 ? 8 : 16;
        Check(m_input->EnableAudioInput(48000, m_audioSampleType, n), kUnit, __LINE__);
      }
      Check(m_input->EnableVideoInput(m_displayMode, m_pixelFormat, m_inputFlags), kUnit, __LINE__);
      // The streams start last, once the callback, audio and video are set up.
      Check(m_input->StartStreams(), kUnit, __LINE__);
    }
    if (m_recordModeWord == 8) {
      uint32_t seconds = 0;
      kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\KVLoop", "LoopLengthSec", &seconds, 0);
      // Seconds become frames, rounded to the nearest: 10 s at 30000/1001 gives (300000 + 500) /
      // 1001 = 300. A scale of 0 gives length 0, which Frame takes as no loop.
      m_loopLength = m_vid.scale ? (uint32_t)(((uint64_t)seconds * m_vid.rate + m_vid.scale / 2) / m_vid.scale) : 0;
    }
    m_deckLinkMode = 1;
  } else if (mode == 2) {
    if (!m_output) {
      m_deckLinkMode = 2;
    } else {
      Check(m_output->EnableVideoOutput(m_displayMode, m_outputFlags), kUnit, __LINE__);
      if (m_channelCount)
        Check(m_output->EnableAudioOutput(48000, m_audioSampleType, m_channelCount, bmdAudioOutputStreamContinuous), kUnit,
              __LINE__);
      else
        m_output->DisableAudioOutput();
      m_framesScheduled = 0;
      const bool ok = !Failed(Check(m_output->SetScheduledFrameCompletionCallback(m_videoOutput), kUnit, __LINE__)) &&
                      (!m_channelCount ||
                       !Failed(Check(m_output->SetAudioCallback(static_cast<IDeckLinkAudioOutputCallback*>(m_videoOutput)),
                                     kUnit, __LINE__)));
      // Without audio channels the audio callback is not needed, and the video callback alone
      // decides.
      m_deckLinkMode = ok ? 2 : -1;
    }
  } else if (mode == 0 && m_output) {
    Check(m_output->EnableVideoOutput(m_displayMode, m_outputFlags), kUnit, __LINE__);
    if (m_channelCount)
      Check(m_output->EnableAudioOutput(48000, m_audioSampleType, m_channelCount, bmdAudioOutputStreamContinuous), kUnit,
            __LINE__);
    else
      m_output->DisableAudioOutput();
    m_deckLinkMode = 0;
  }
  return 0;
}

// Returns the number of the current frame, and fills the status and the time when the caller
// passes places for them. During playout it also refreshes m_curStatus from the frame now on the
// output, so a query moves the state other callers read.
int32_t CBMDeckLink::Frame(AvFrameStatus* out, uint32_t* msOut, uint32_t flags)
{
  const int32_t mode = m_transportMode.load();
  // In play and pause this flag ends the call early with 3, and neither out nor msOut is written.
  if ((mode == 1 || mode == 2) && (flags & 0x20)) return 3;
  if (msOut) *msOut = m_curFrameMs.load();
  std::lock_guard<std::mutex> g(m_statusLock);
  int32_t f = m_curStatus ? m_curStatus->frameNumber : 0;
  if (mode == 2 && m_output) {
    // The frame on the card's output now: the first scheduled at or after
    // the stream time.
    bool running = false;
    BMDTimeValue t = 0;
    m_output->IsScheduledPlaybackRunning(&running);
    if (running) m_output->GetScheduledStreamTime(m_vid.rate, &t, nullptr);
    AvFrameDescriptor d;
    if (t != 0 && Count() && PeekAtOrAfter(&d, (uint32_t)t) && m_curStatus) {
      memcpy(m_curStatus, &d.status, sizeof *m_curStatus);
      f = d.status.frameNumber;
    }
  }
  if (mode == 3 && m_recordStartMs.load() != 0xFFFFFFFFu && m_input) {
    uint32_t available = 0;
    m_input->GetAvailableVideoFrameCount(&available);
    // Frames still waiting in the card's input are counted as already recorded.
    f += (int32_t)available;
  }
  // In loop recording the number wraps: with a length of 300, frame 305 is reported as 5.
  if (m_recordModeWord == 8 && m_loopLength) f = (int32_t)((uint32_t)f % m_loopLength);
  if (out && m_curStatus) {
    memcpy(out, m_curStatus, sizeof *out);
    // The copied status gets the adjusted number; the shared one keeps its own.
    out->frameNumber = f;
  }
  // This comes after out is filled, so the queued stills are added to the return value only.
  if ((flags & 0x10) && mode == 1) f += (int32_t)BufsInPlayQ(1, 0);
  return f;
}

// Runs until m_runFlag is cleared, about twice per frame period. Each round it looks at the
// transport mode: paused it shows a still, playing it either waits for the start or keeps the card
// fed and watches for the out frame.
void CBMDeckLink::WorkerLoop()
{
  // Linux allows 15 characters and a terminator, which this name fills exactly; a longer one would
  // be refused.
  pthread_setname_np(pthread_self(), "Devio::DeckLink");
  while (m_runFlag.load()) {
    const uint32_t periodUs = m_periodUs.load();
    if (periodUs == 0) {
      // With no frame period yet, it waits 100 ms in short steps, so that a request to end the
      // thread is noticed within one step.
      for (int i = 0; i < 10 && m_runFlag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (m_transportMode.load() == 1 && BufsInPlayQ(1, 0)) StillFrame();
    if (m_transportMode.load() == 2) {
      // While a start target is set, playout is still to begin and StartRule has the round;
      // feeding starts once the target is back at 0xFFFFFFFF.
      if (m_output && m_playStartTarget.load() != 0xFFFFFFFFu) {
        StartRule();
      } else {
        KeepPlayoutFed();
        // Playout ends at its out frame: the board goes idle once the card
        // has shown it (its slot has passed), not when it is merely due
        // next, which would flush it unseen.
        if (m_underruns.load() && BufsInPlayQ(1, 0)) --m_underruns;
        const int32_t out = m_outFrame.load();
        if (out != -1 && BufsInPlayQ(1, 0) == 0 && OutFramePassed()) {
          const int32_t cur = Frame(nullptr, nullptr, 0);
          ErrOut("Set Mode Idle (%d == %d)", (int)out, (int)cur);
          // Answered once: the next end waits for the next out frame.
          m_outPassed = false;
          m_outEnd = UINT64_MAX;
          // The same end state as a pause during play: transport mode 1 and card mode 0.
          m_transportMode = 1;
          SetDeckLinkMode(0);
        }
      }
    }
    ++m_workerRounds;
    // Half a period in milliseconds, slept in steps of 5: 33366 gives 16, which makes four sleeps,
    // about 20 ms.
    const uint32_t waitMs = periodUs / 2000;
    for (uint32_t t = 0; t < waitMs && m_runFlag.load(); t += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
