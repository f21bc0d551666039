// The back-end's own get, set and query items: which it answers itself,
// which go to every board or to the first only, and which the base handler
// sees. One row per item range; items without a row keep the common path
// of CAjaKona::SetMode (base, then the first board on a copy).
#include "ajakona.h"

#include <string.h>

#include <initializer_list>

#include "deviomode.h"
#include "konaboard.h"
#include "kvutil.h"
#include "xjqutil.h"

namespace {

bool isIn(uint32_t v, std::initializer_list<uint32_t> set)
{
  for (uint32_t s : set)
    if (s == v) return true;
  return false;
}

// Boards with one picture path: no alpha or chroma source to choose.
const std::initializer_list<uint32_t> kSingleSourceDevices = {
    DEVICE_ID_IOXT, DEVICE_ID_CORVID22, DEVICE_ID_CORVID1, DEVICE_ID_KONALHI, DEVICE_ID_IOEXPRESS,
    DEVICE_ID_CORVID3G, DEVICE_ID_TTAP, DEVICE_ID_KONAHDMI, DEVICE_ID_KONA1};

// Boards that carry a 4K picture as two-sample-interleaved links.
const std::initializer_list<uint32_t> kTwoSampleDevices = {
    DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC, DEVICE_ID_KONA4,
    DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID88, DEVICE_ID_CORVID44, DEVICE_ID_KONAIP_2022,
    DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_1RX_1TX_1SFP_J2K, DEVICE_ID_KONAIP_2TX_1SFP_J2K,
    DEVICE_ID_KONAIP_1RX_1TX_2110, DEVICE_ID_KONAIP_2110, DEVICE_ID_IO4KPLUS, DEVICE_ID_KONA5,
    DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K,
    DEVICE_ID_KONAIP_25G};

// Boards with 3G SDI whatever their widgets say.
const std::initializer_list<uint32_t> kThreeGDevices = {
    DEVICE_ID_KONA3G, DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_IO4KUFC,
    DEVICE_ID_KONA4, DEVICE_ID_KONA4UFC, DEVICE_ID_CORVID88, DEVICE_ID_CORVID44, DEVICE_ID_IO4KPLUS,
    DEVICE_ID_KONA5, DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K};

// Boards whose channels may run different formats at once (the models of
// the list this layer knows).
const std::initializer_list<uint32_t> kMultiFormatDevices = {
    DEVICE_ID_KONA3GQUAD, DEVICE_ID_CORVID24, DEVICE_ID_IO4K, DEVICE_ID_KONA4, DEVICE_ID_CORVID88,
    DEVICE_ID_CORVID44, DEVICE_ID_KONAIP_2110, DEVICE_ID_KONAIP_2110_RGB12, DEVICE_ID_CORVIDHBR,
    DEVICE_ID_IO4KPLUS, DEVICE_ID_IOIP_2110, DEVICE_ID_IOIP_2110_RGB12, DEVICE_ID_KONA5, DEVICE_ID_KONA5_8KMK,
    DEVICE_ID_KONA5_8K, DEVICE_ID_KONAHDMI, DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K, DEVICE_ID_KONAIP_25G};

// Boards with 8K rasters.
const std::initializer_list<uint32_t> kEightKDevices = {DEVICE_ID_KONA5_8KMK, DEVICE_ID_KONA5_8K,
                                                        DEVICE_ID_CORVID44_8KMK, DEVICE_ID_CORVID44_8K};

// IP boards read their audio levels off the stream even when the mask names
// none of the back-end's channels.
const std::initializer_list<uint32_t> kIpLevelDevices = {
    DEVICE_ID_KONAIP_2022, DEVICE_ID_KONAIP_4CH_2SFP, DEVICE_ID_KONAIP_2TX_1SFP_J2K,
    DEVICE_ID_KONAIP_2110, DEVICE_ID_IOIP_2022, DEVICE_ID_IOIP_2110};

// The SD signal formats (525 and 625 lines) report one output kind set.
const std::initializer_list<uint32_t> kSdSignals = {0x11A04019u, 0x11A04219u, 0x1100401Du, 0x1120421Du};

// An item on one board, through a copy no larger than the standard block:
// a block shorter than the data area the board may write stays intact. The
// copy goes back over the block unless the board has no handler (-1).
int32_t onBoard(CKonaBoard* b, MEDIACMD* cmd)
{
  uint32_t n = cmd->size;
  if (n > MEDIACMD_STD_SIZE) n = MEDIACMD_STD_SIZE;
  if (n < MEDIACMD_HEADER_SIZE) n = MEDIACMD_HEADER_SIZE;
  MEDIACMD copy;
  memset(&copy, 0, sizeof copy);
  memcpy(&copy, cmd, n);
  copy.size = n;
  const int32_t r = b->SetMode(&copy);
  if (r == -1) return r;
  copy.size = cmd->size;
  memcpy(cmd, &copy, n);
  return r;
}

class ModeItems {
public:
  ModeItems(CAjaKona& o, MEDIACMD* cmd) : o(o), cmd(cmd), first(o.Board(0)), set(cmd->command == MCMD_SET_ITEM) {}

  // Each handler answers what SetMode returns.
  int32_t allBoardsThenValue();          // 307-311
  int32_t firstBoard();                  // 312, 65546
  int32_t allOnSetElseFirst();           // 400, 600, 608, 609
  int32_t queriesAnswerOne();            // 417, 419, 611
  int32_t genlockEnable();               // 601
  int32_t unsupported();                 // 603-607, 610
  int32_t baseThenFirst();               // 800-802
  int32_t audioLevels();                 // 214
  int32_t alphaChromaSource();           // 730
  int32_t linkMethod();                  // 744
  int32_t signalFormat();                // 900
  int32_t transferKinds();               // 901
  int32_t fullScale();                   // 903, 904

private:
  // The boards from the first until the list ends.
  template <typename F> void eachBoard(F f)
  {
    for (uint32_t i = 0; i < kAjaMaxBoards; ++i) {
      CKonaBoard* b = o.Board(i);
      if (!b) break;
      f(b);
    }
  }
  // The end the item path shares with the transport path: the first board
  // is asked where it stands (the transport's start), then the base.
  int32_t commonEnd(int32_t answer = 0)
  {
    if (first) first->GetFrame(nullptr, nullptr, 1);
    o.CDevio::SetMode(cmd);
    return answer;
  }
  uint32_t deviceId() const { return first ? uint32_t(first->m_deviceId) : uint32_t(DEVICE_ID_NOTFOUND); }

  CAjaKona& o;
  MEDIACMD* cmd;
  CKonaBoard* first;
  const bool set;
};

int32_t ModeItems::allBoardsThenValue()
{
  eachBoard([&](CKonaBoard* b) { onBoard(b, cmd); });
  return cmd->value;
}

int32_t ModeItems::firstBoard()
{
  if (!first) return commonEnd();
  return onBoard(first, cmd);
}

int32_t ModeItems::allOnSetElseFirst()
{
  if (set) return allBoardsThenValue();
  if (!first) return commonEnd();
  cmd->value = onBoard(first, cmd);
  return cmd->value;
}

int32_t ModeItems::queriesAnswerOne()
{
  if (cmd->command == MCMD_GET_ITEM2) {
    cmd->value = 1;
    return 1;
  }
  return firstBoard();
}

// Genlock is on only when every board has it on.
int32_t ModeItems::genlockEnable()
{
  if (set) return allBoardsThenValue();
  bool all = true;
  eachBoard([&](CKonaBoard* b) {
    onBoard(b, cmd);
    if (cmd->value == 0) all = false;
  });
  cmd->value = all ? 1 : 0;
  cmd->start = 67;
  cmd->flags |= 0x140;
  return cmd->value;
}

int32_t ModeItems::unsupported()
{
  cmd->value = -1;
  cmd->flags |= 0x40;
  return -1;
}

int32_t ModeItems::baseThenFirst()
{
  if (!first) return commonEnd();
  o.CDevio::SetMode(cmd);
  return onBoard(first, cmd);
}

int32_t ModeItems::audioLevels()
{
  if (!(cmd->flags & MCMDF_MASKS)) cmd->audioMask = 3;
  if (!first || (!(cmd->audioMask & o.m_audioChannels) && !isIn(deviceId(), kIpLevelDevices))) {
    cmd->value = -1;
    return -1;
  }
  if (!first->UsesEmbeddedAudio()) return 0;
  const uint32_t n = findChannel(cmd->audioMask, nullptr, 0);
  if (n / 2 + o.m_boardNumber > 16) {
    cmd->value = cmd->start = cmd->end = -1;
    return -1;
  }
  // The pair of the highest channel named.
  static const uint32_t kPairBits[] = {0x8000, 0x2000, 0x800, 0x200, 0x80, 0x20, 0x8};
  uint32_t k = 0;
  for (uint32_t i = 0; i < 7; ++i) {
    if (cmd->audioMask & kPairBits[i]) {
      k = 7 - i;
      break;
    }
  }
  const int32_t level = first->m_audioLevels[k].level.load(std::memory_order_relaxed);
  cmd->end = first->m_audioLevels[k].peak.load(std::memory_order_relaxed);
  cmd->start = level;
  cmd->flags |= 0x520;
  cmd->value = level == -1 ? int32_t(0xEFFFEFFFu) : level;
  if (uint32_t(cmd->speed) <= 31) cmd->value = o.m_loudValue[cmd->speed];
  return cmd->value;
}

int32_t ModeItems::alphaChromaSource()
{
  cmd->flags |= 0x140;
  // One value: the item answers and sets what the routing reads, and the
  // base's copy (what Close stores) with it, as a choice. The base's copy
  // keeps its own default until then: a settings file that names it
  // unchanged must not reopen the board.
  auto keep = [&](uint32_t v) {
    o.m_alphaChromaSource = o.m_alphaChromaSourceMode = v;
    o.m_alphaChromaSourceChosen = true;
  };
  if (isIn(deviceId(), kSingleSourceDevices)) {
    cmd->start = cmd->value = 1;
    keep(1);
    return 1;
  }
  cmd->start = 7;   // 1, 2 or 4
  if (set) {
    const uint32_t v = uint32_t(cmd->value);
    if (v == 1 || v == 2 || v == 4) {
      // The same value again is still a choice to keep; only a change
      // needs the board set up again.
      if (v != o.m_alphaChromaSourceMode) o.m_reconfigure = 1;
      keep(v);
      return cmd->value;
    }
    cmd->value = int32_t(o.m_alphaChromaSourceMode);
    return cmd->value;
  }
  // The selected input decides: the single-link inputs carry the picture
  // alone, the dual-link ones its alpha on the second link.
  switch (o.m_videoInputCurrent & 0x0FFFFFFFu) {
  case 0x800: case 0x2000: case 0x1000000: keep(1); break;
  case 0x40000: case 0x2000000: keep(4); break;
  default: break;
  }
  cmd->value = int32_t(o.m_alphaChromaSourceMode);
  return cmd->value;
}

int32_t ModeItems::linkMethod()
{
  if (set) {
    uint32_t v = uint32_t(cmd->value);
    o.m_videoLinkMethod = v;
    kvCFGValueDword(KV_CFG_SHARED, o.m_cfgKey, "VideoLinkMethod", &v, 1);
    if (first) first->Set4kLayout(v);
    return cmd->value;
  }
  const uint32_t id = deviceId();
  ErrOut("DEvice %08X\n", id);
  if (isIn(id, kTwoSampleDevices)) {
    if (o.m_vid.bmi.width < 3840) {
      cmd->value = cmd->start = 0;
    } else {
      cmd->start = 1;
      cmd->value = int32_t(o.m_videoLinkMethod);
    }
  } else {
    cmd->start = 0;
    cmd->value = int32_t(o.m_videoLinkMethod);
    if (cmd->value != 0) {
      ErrOut("Board does not support 2SI %s %d\n", __FILE__, __LINE__);
      cmd->value = 0;
    }
  }
  cmd->flags |= 0x140;
  return cmd->value;
}

int32_t ModeItems::signalFormat()
{
  if (set) {
    o.CDevio::SetMode(cmd);
    return cmd->value;
  }
  const uint32_t sf = o.m_signalFormat;
  cmd->value = int32_t(sf);
  cmd->end = first ? int32_t(first->GetInputVideoFormat(5 + (first->m_channel & 7))) : 0;
  uint32_t kinds = isIn(sf, kSdSignals) ? 3u : o.m_boardOpened == 1 ? 0x753u : 0x750u;
  const uint32_t id = deviceId();
  if ((first && first->CanDo3G()) || isIn(id, kThreeGDevices)) kinds |= 0x20000040u;
  if (isIn(id, kMultiFormatDevices)) kinds |= 0x3000u;
  if (isIn(id, kEightKDevices)) kinds |= 0xC000u;
  cmd->start = int32_t(kinds);
  char name[64];
  DevioModeCopyText(cmd, 0, DevioSignalFormatName(sf, name, sizeof name));
  cmd->flags |= 0x2540;
  return cmd->value;
}

int32_t ModeItems::transferKinds()
{
  cmd->value = o.Use10Bit ? 0x2000 : 0x1000000;
  cmd->start = 0x1002000;
  cmd->flags |= 0x140;
  return cmd->value;
}

int32_t ModeItems::fullScale()
{
  cmd->value = cmd->start = cmd->end = 100;
  return 100;
}

struct ItemRow {
  int32_t first, last;
  int32_t (ModeItems::*handler)();
};
constexpr ItemRow kItems[] = {
    {214, 214, &ModeItems::audioLevels},
    {307, 311, &ModeItems::allBoardsThenValue},
    {312, 312, &ModeItems::firstBoard},
    {65546, 65546, &ModeItems::firstBoard},
    {400, 400, &ModeItems::allOnSetElseFirst},
    {600, 600, &ModeItems::allOnSetElseFirst},
    {608, 609, &ModeItems::allOnSetElseFirst},
    {417, 417, &ModeItems::queriesAnswerOne},
    {419, 419, &ModeItems::queriesAnswerOne},
    {611, 611, &ModeItems::queriesAnswerOne},
    {601, 601, &ModeItems::genlockEnable},
    {603, 607, &ModeItems::unsupported},
    {610, 610, &ModeItems::unsupported},
    {730, 730, &ModeItems::alphaChromaSource},
    {744, 744, &ModeItems::linkMethod},
    {800, 802, &ModeItems::baseThenFirst},
    {900, 900, &ModeItems::signalFormat},
    {901, 901, &ModeItems::transferKinds},
    {903, 904, &ModeItems::fullScale},
};

} // namespace

bool KonaModeItem(CAjaKona& owner, MEDIACMD* cmd, int32_t* answer)
{
  for (const ItemRow& r : kItems) {
    if (cmd->item < r.first || cmd->item > r.last) continue;
    ModeItems items(owner, cmd);
    *answer = (items.*r.handler)();
    return true;
  }
  return false;
}
