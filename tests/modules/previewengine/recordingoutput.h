// A recording output for the preview engine: a board kind of the hardware
// layer that takes every frame at once, remembers its number and whether it
// came as a played frame or a still, follows the transport commands the
// engine sends (pause, seek, play) and answers them as its state and
// current frame. Registered in the display slot, so a display-mode open of
// the engine gets it; registered in a board slot as well (and named as a
// board), a board-mode open gets it. It can take sound (internal audio) and
// keeps every item the engine set or asked.
#pragma once

#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "deviobase.h"
#include "framemem.h"

namespace pe_recording {

struct Received {
  int32_t frame;
  bool played;      // false: shown as a still
  int32_t repeats;  // the frame's repeat count
  uint32_t positionFlags;
  uint64_t pictureHash = 0; // FNV-1a of the picture's bytes
  uint32_t pictureBytes = 0;
  size_t afterCommands = 0; // transport commands received before it
  uint32_t colour[3] = {};  // the frame's primaries, transfer and matrix words
};

// 64-bit FNV-1a, the hash tests compare pictures by.
inline uint64_t fnv1a(const uint8_t* p, size_t n)
{
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Item {
  int32_t command, item, value;
};

struct Sound {
  uint32_t mask;     // the pair's channel mask
  uint32_t bytes;    // valid bytes of the record
  int32_t frame;
  uint8_t first[8]; // the first bytes of the record
};

struct Recorder {
  std::mutex m;
  std::vector<Received> frames;
  std::vector<int32_t> commands; // transport commands in order
  int32_t state = 1;
  int32_t current = 0;
  int32_t speed = 0;
  int32_t audioFrames = 0;
  int32_t boards = 0;  // alive
  int32_t created = 0; // made since the last clearSetup()
  // Set before the engine opens the output:
  bool asBoard = false;        // named as a board, not as the display
  uint32_t audioChannels = 0;  // channels it plays sound on (0: none)
  bool hashPictures = false;   // keep a hash of every picture received
  int32_t reopenAsks = 0;      // item-733 asks answered 1 (wants a re-open)
  // A busy display: stills are taken but reported as shown (the current
  // frame) only at showLate().
  bool lateStills = false;
  int32_t lateStill = -1;
  // An output that under-ran: it answers `reported` as its state (-1: its
  // own) while it plays on, and reports its play queue full (the engine
  // loads no more) while `queueFull`.
  int32_t reported = -1;
  bool queueFull = false;
  uint32_t statusAsks = 0; // state questions answered
  // A card's ring: played frames are held and shown one per tick() of the
  // output's clock; a pause drops those still held (a pause-flush).
  bool holdFrames = false;
  std::deque<int32_t> held;
  std::vector<int32_t> shown;   // held frames the clock showed, in order
  std::vector<int32_t> dropped; // held frames a pause dropped
  // The output's own clock, reported as each frame's time (0: none).
  bool clocked = false;
  uint32_t clockMs = 0;
  // What it received:
  std::vector<Item> items;
  std::vector<uint32_t> openFlags; // of every board opened
  std::vector<std::string> boardHdr; // HDR text of every information record given ("" none)
  std::vector<Sound> sound;

  void clear()
  {
    std::lock_guard<std::mutex> g(m);
    frames.clear();
    commands.clear();
    sound.clear();
    held.clear();
    shown.clear();
    dropped.clear();
  }
  // One frame period of the output's clock: the next held frame is shown.
  void tick()
  {
    std::lock_guard<std::mutex> g(m);
    clockMs += 40;
    if (held.empty()) return;
    current = held.front();
    shown.push_back(current);
    held.pop_front();
  }
  size_t heldNow()
  {
    std::lock_guard<std::mutex> g(m);
    return held.size();
  }
  std::vector<int32_t> shownNow()
  {
    std::lock_guard<std::mutex> g(m);
    return shown;
  }
  std::vector<int32_t> droppedNow()
  {
    std::lock_guard<std::mutex> g(m);
    return dropped;
  }
  std::vector<int32_t> commandsNow()
  {
    std::lock_guard<std::mutex> g(m);
    return commands;
  }
  // Items, opens and the count of boards made are kept across clear(): they
  // tell how the output was set up.
  void clearSetup()
  {
    std::lock_guard<std::mutex> g(m);
    items.clear();
    openFlags.clear();
    boardHdr.clear();
    created = 0;
  }
  void showLate()
  {
    std::lock_guard<std::mutex> g(m);
    if (lateStill != -1) current = lateStill;
    lateStill = -1;
  }
  std::vector<std::string> boardHdrNow()
  {
    std::lock_guard<std::mutex> g(m);
    return boardHdr;
  }
  std::vector<Item> itemsNow()
  {
    std::lock_guard<std::mutex> g(m);
    return items;
  }
  std::vector<Sound> soundNow()
  {
    std::lock_guard<std::mutex> g(m);
    return sound;
  }
  // The last value set for an item, or `none`.
  int32_t lastSet(int32_t item, int32_t none = -12345)
  {
    std::lock_guard<std::mutex> g(m);
    for (auto it = items.rbegin(); it != items.rend(); ++it)
      if (it->command == MCMD_SET_ITEM && it->item == item) return it->value;
    return none;
  }
  std::vector<int32_t> played()
  {
    std::lock_guard<std::mutex> g(m);
    std::vector<int32_t> v;
    for (const Received& r : frames)
      if (r.played) v.push_back(r.frame);
    return v;
  }
  std::vector<int32_t> stills()
  {
    std::lock_guard<std::mutex> g(m);
    std::vector<int32_t> v;
    for (const Received& r : frames)
      if (!r.played) v.push_back(r.frame);
    return v;
  }
  std::vector<Received> all()
  {
    std::lock_guard<std::mutex> g(m);
    return frames;
  }
  int32_t stateNow()
  {
    std::lock_guard<std::mutex> g(m);
    return state;
  }
};

inline Recorder& recorder()
{
  static Recorder* r = new Recorder;
  return *r;
}

class RecordingBoard : public CDevio {
public:
  explicit RecordingBoard(uint32_t flags) : CDevio(flags)
  {
    std::lock_guard<std::mutex> g(recorder().m);
    m_board = recorder().asBoard;
    m_boardKind = DEVIO_KIND_VGA;
    m_videoChannels = 1;
    m_audioChannels = recorder().audioChannels;
    ++recorder().boards;
    ++recorder().created;
  }
  ~RecordingBoard() override
  {
    std::lock_guard<std::mutex> g(recorder().m);
    --recorder().boards;
  }
  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override
  {
    CDevio::Open(mask, value, flags, name);
    std::lock_guard<std::mutex> g(recorder().m);
    recorder().openFlags.push_back(flags);
    return 0;
  }
  uint32_t OpenVideo(uint32_t) override { return 0; }
  uint32_t OpenAudio(uint32_t) override { return 0; }
  uint32_t GetVideoChannels() override { return 1; }
  uint32_t GetAudioChannels() override { return m_audioChannels; }
  int32_t GetVideoInfo(XJQVIDEO* vid) override
  {
    int32_t r = CDevio::GetVideoInfo(vid);
    if (vid) snprintf(vid->name, sizeof vid->name, "%s", m_board ? "Recording board" : "Devio:VGADriver2");
    return r;
  }
  int32_t SetBoardInfo(const XJQINFO* info) override
  {
    {
      std::lock_guard<std::mutex> g(recorder().m);
      const char* t = info ? info->text[XJQID_HDR] : nullptr;
      recorder().boardHdr.push_back(t ? t : "");
    }
    return CDevio::SetBoardInfo(info);
  }
  int32_t SetMode(MEDIACMD* cmd) override
  {
    Recorder& rec = recorder();
    std::lock_guard<std::mutex> g(rec.m);
    switch (cmd->command) {
    case MCMD_STOP:
      rec.commands.push_back(0);
      rec.state = 0;
      return 0;
    case MCMD_PAUSE:
      rec.commands.push_back(1);
      rec.state = 1;
      rec.dropped.insert(rec.dropped.end(), rec.held.begin(), rec.held.end());
      rec.held.clear();
      if ((cmd->flags & MCMDF_VALUE) && !rec.lateStills) rec.current = cmd->value;
      return 0;
    case MCMD_PLAY:
      rec.commands.push_back(2);
      rec.state = 2;
      rec.speed = cmd->speed;
      return 0;
    case MCMD_SET_ITEM:
      rec.items.push_back({cmd->command, cmd->item, cmd->value});
      return 0;
    case MCMD_GET_ITEM:
    case MCMD_GET_ITEM2:
      rec.items.push_back({cmd->command, cmd->item, cmd->value});
      if (cmd->item == 733) {
        cmd->value = rec.reopenAsks > 0 ? 1 : 0;
        if (rec.reopenAsks > 0) --rec.reopenAsks;
        return cmd->value;
      }
      return -1;
    default: return 0;
    }
  }
  int32_t Status() override
  {
    std::lock_guard<std::mutex> g(recorder().m);
    ++recorder().statusAsks;
    return recorder().reported != -1 ? recorder().reported : recorder().state;
  }
  int32_t Frame(AvFrameStatus* status, uint32_t*, uint32_t) override
  {
    std::lock_guard<std::mutex> g(recorder().m);
    if (status) {
      memset(status, 0, sizeof *status);
      status->frameNumber = recorder().current;
      status->tc1 = (uint32_t)recorder().current;
      if (recorder().clocked) status->ms = recorder().clockMs;
    }
    return recorder().current;
  }
  int32_t PutPlayFrame(DFRAME** frame, uint32_t kind, uint64_t speed, uint32_t audioMask) override
  {
    if (!frame || !*frame) return -1;
    {
      Recorder& rec = recorder();
      std::lock_guard<std::mutex> g(rec.m);
      if (kind & 1) {
        Received r{(*frame)->frameNumber, speed != 0, (*frame)->framesLeft, (*frame)->positionFlags};
        r.afterCommands = rec.commands.size();
        memcpy(r.colour, (*frame)->reserved60, sizeof r.colour);
        if (rec.hashPictures && (*frame)->data) {
          r.pictureBytes = (*frame)->length;
          r.pictureHash = fnv1a((*frame)->data, (*frame)->length);
        }
        rec.frames.push_back(r);
        if (rec.lateStills && speed == 0)
          rec.lateStill = (*frame)->frameNumber;
        else if (rec.holdFrames && speed != 0)
          rec.held.push_back((*frame)->frameNumber);
        else
          rec.current = (*frame)->frameNumber;
      } else {
        ++rec.audioFrames;
        Sound snd{audioMask, (*frame)->length, (*frame)->frameNumber, {}};
        if ((*frame)->data)
          memcpy(snd.first, (*frame)->data, (*frame)->length < sizeof snd.first ? (*frame)->length : sizeof snd.first);
        rec.sound.push_back(snd);
      }
    }
    DFrameMem(DFM_FREE, 0, 0, frame);
    return 0;
  }
  uint32_t BufsInPlayQ(uint32_t, uint32_t) override
  {
    std::lock_guard<std::mutex> g(recorder().m);
    return recorder().queueFull ? 62 : 0;
  }

private:
  bool m_board = false;
};

inline CDevio* makeRecordingBoard(uint32_t flags) { return new RecordingBoard(flags); }

// The recording output takes the display slot.
inline void registerRecordingOutput() { DevioRegisterBoardKind(DEVIO_SLOT_VGA, makeRecordingBoard, nullptr); }

// ... and a board slot, which a board-mode open tries before the display.
inline void registerRecordingBoard(bool on)
{
  DevioRegisterBoardKind(DEVIO_SLOT_BLUEFISH, on ? makeRecordingBoard : nullptr, nullptr);
}

// The recording output in place of the display, no board slot, and a
// recorder with nothing recorded: how each engine test starts.
inline void useFreshRecordingOutput()
{
  registerRecordingOutput();
  registerRecordingBoard(false);
  recorder().clear();
  recorder().asBoard = false;
  recorder().audioChannels = 0;
  recorder().reopenAsks = 0;
  recorder().lateStills = false;
  recorder().lateStill = -1;
  recorder().reported = -1;
  recorder().queueFull = false;
  recorder().holdFrames = false;
  recorder().clocked = false;
  recorder().clockMs = 0;
  recorder().clearSetup();
}

} // namespace pe_recording
