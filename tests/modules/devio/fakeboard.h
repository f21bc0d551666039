// Test doubles for the board base class: a board derived from CDevio that
// records the calls made on it and answers what a test tells it to, and a
// fixture that gives every test an empty configuration store of its own and
// a clean process-wide state.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "devio.h"
#include "deviobase.h"
#include "framemem.h"
#include "kvutil.h"
#include "scratch_cleanup.h"

// A board that serves Open and Close itself (calling the base first, as
// back-ends do) and records every call it sees.
class FakeBoard : public CDevio {
public:
  struct OpenCall {
    uint32_t mask;
    uint32_t value;
    uint32_t flags;
    XJQVIDEO vid; // the records as the board held them when opened
    XJQAUDIO aud;
  };

  explicit FakeBoard(uint32_t flags = 0, int32_t kind = DEVIO_KIND_NONE) : CDevio(flags) { m_boardKind = kind; }

  int32_t Open(uint32_t mask, uint32_t value, uint32_t flags, void* name) override
  {
    calls.push_back("Open");
    OpenCall c{mask, value, flags, m_vid, m_aud};
    opens.push_back(c);
    if (callBaseOpen) CDevio::Open(mask, value, flags, name);
    int32_t r = defaultOpenResult;
    if (!openResults.empty()) {
      r = openResults.front();
      openResults.pop_front();
    }
    if (onOpen) onOpen(*this);
    return r;
  }

  int32_t Close() override
  {
    calls.push_back("Close");
    ++closes;
    return CDevio::Close();
  }

  int32_t SyncGetLocal(uint32_t* msOut, uint32_t fields, uint32_t x) override
  {
    calls.push_back("SyncGetLocal");
    if (!answerSync) return CDevio::SyncGetLocal(msOut, fields, x);
    if (msOut) *msOut = syncMs;
    return syncFrame;
  }

  uint32_t GetSyncState() override
  {
    calls.push_back("GetSyncState");
    return CDevio::GetSyncState();
  }

  int32_t ClearPlayQ() override
  {
    calls.push_back("ClearPlayQ");
    return CDevio::ClearPlayQ();
  }

  size_t count(const std::string& call) const
  {
    size_t n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }

  std::vector<std::string> calls;
  std::vector<OpenCall> opens;
  int closes = 0;
  bool callBaseOpen = true;
  int32_t defaultOpenResult = 0;
  std::deque<int32_t> openResults; // answers of the next Opens, then defaultOpenResult
  std::function<void(FakeBoard&)> onOpen;
  bool answerSync = false;
  uint32_t syncMs = 0;
  int32_t syncFrame = 0;
};

// Fixture: an empty shared configuration store in a temporary folder, the
// process-wide state of devio reset, and no registered services.
class DevioStoreTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The folder is also removed at exit, should a case end the process.
    m_dir = lumrixtest::makeScratchDir("devio-test-");
    ASSERT_FALSE(m_dir.empty());
    const char* before = getenv("LUMRIX_CONFIG_DIR");
    m_hadStore = before != nullptr;
    m_storeBefore = before ? before : "";
    setenv("LUMRIX_CONFIG_DIR", m_dir.c_str(), 1);
    kvCFGClose(KV_CFG_SHARED, 0);
    m_savedServices = g_devioServices;
    g_devioServices = DevioServices{};
    g_devio.hostOptionsRead = 0;
    g_devio.scopeHost = 0;
    g_devio.uncompressedOnly = 0;
    g_devio.superimposeVgaOnly = 0;
    g_devio.superimposeRequest = 0;
    g_devio.openHandles = 0;
    g_devio.displayMonitor = nullptr;
    g_devio.audioMonitor = nullptr;
  }

  void TearDown() override
  {
    kvCFGClose(KV_CFG_SHARED, 0);
    g_devioServices = m_savedServices;
    // Left naming the removed folder, a later save would make it again.
    if (m_hadStore)
      setenv("LUMRIX_CONFIG_DIR", m_storeBefore.c_str(), 1);
    else
      unsetenv("LUMRIX_CONFIG_DIR");
    if (m_dir.empty()) return;
    std::string cmd = "rm -rf '" + m_dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << m_dir;
  }

  static void setDword(const char* key, const char* name, uint32_t v)
  {
    ASSERT_EQ(kvCFGValueDword(KV_CFG_SHARED, key, name, &v, 1), 0);
  }
  // True when the store holds the value; *v gets it.
  static bool getDword(const char* key, const char* name, uint32_t* v)
  {
    return kvCFGValueDword(KV_CFG_SHARED, key, name, v, 0) == 0;
  }
  static void setString(const char* key, const char* name, const char* text)
  {
    ASSERT_EQ(kvCFGValueString(KV_CFG_SHARED, key, name, const_cast<char*>(text), nullptr, 1), 0);
  }
  static std::string getString(const char* key, const char* name)
  {
    char buf[512] = "";
    uint32_t len = sizeof(buf);
    if (kvCFGValueString(KV_CFG_SHARED, key, name, buf, &len, 0) != 0) return "<missing>";
    return buf;
  }

  std::string m_dir;
  bool m_hadStore = false;
  std::string m_storeBefore;
  DevioServices m_savedServices{};
};

// A frame from the frame memory with a number and a repeat count.
// Superimpose on through item 306: the frame-number texts (type 0) at
// (x, y) of the picture.
inline void superimposeAt(AvHandle** h, uint32_t x, uint32_t y)
{
  MEDIACMD cmd;
  initMediaCmd(&cmd, MCMD_SET_ITEM);
  cmd.item = 306;
  cmd.value = 1;
  cmd.start = 0;
  cmd.videoMask = x;
  cmd.audioMask = y;
  cmd.flags |= 0x40 | 0x100 | 0x20;
  avSetMode(h, &cmd);
}

inline DFRAME* fakeFrame(int32_t number, int32_t repeat = 1, uint32_t bytes = 1024)
{
  DFRAME* f = nullptr;
  if (DFrameMem(DFM_ALLOC_HEAP, bytes, DFRAME_RECORD_SIZE, &f) != 0 || !f) return nullptr;
  memset(f->link, 0, sizeof(f->link));
  f->frameNumber = number;
  f->framesLeft = repeat;
  devioSetRepeatTotal(f, repeat);
  f->positionFlags = 0;
  f->flags = DFRAME_F_VALID;
  return f;
}

inline uint64_t liveFrames()
{
  DFRAMEMEM_STATS s;
  DFrameMemGetStats(&s);
  return s.liveRecords;
}

// Frames of a list from the tail (oldest) to the head.
inline std::vector<DFRAME*> framesOldestFirst(d_List* list)
{
  std::vector<DFRAME*> v;
  for (void* e = d_ListTail(list); e; e = d_ListPrev(list, e)) v.push_back(static_cast<DFRAME*>(e));
  return v;
}

// ---------------------------------------------------------------------------
// A board for the av* layer: answers its channel masks, priorities and
// operation results as a test sets them and records what reaches it. Live
// objects are counted, so a test can see every board was deleted once.
#include <stdio.h>
#include <fstream>
#include <sstream>

class ApiBoard : public FakeBoard {
public:
  explicit ApiBoard(uint32_t flags = 0, int32_t kind = DEVIO_KIND_VGA) : FakeBoard(flags, kind)
  {
    ++live();
    m_videoChannels = 1;
    m_audioChannels = 0;
  }
  ~ApiBoard() override { --live(); }
  // Atomic: handles are closed from several threads at once.
  static std::atomic<int>& live()
  {
    static std::atomic<int> n{0};
    return n;
  }

  uint32_t GetVideoChannels() override { return videoChannels; }
  uint32_t GetAudioChannels() override { return audioChannels; }
  int32_t HasAudio() override { return audioChannels != 0; }
  uint32_t OpenVideo(uint32_t mask) override
  {
    calls.push_back("OpenVideo");
    m_openVideo = mask;
    return openVideoResult;
  }
  uint32_t OpenAudio(uint32_t mask) override
  {
    calls.push_back("OpenAudio");
    openAudioMask = mask;
    return openAudioResult;
  }
  uint32_t GetSyncPriority() override { return syncPriority; }
  int32_t SetMasterBoard(CDevio* board) override
  {
    master = board;
    return CDevio::SetMasterBoard(board);
  }
  int32_t SetMode(MEDIACMD* cmd) override
  {
    calls.push_back("SetMode");
    modeItems.push_back(cmd->item);
    if (modeValue) {
      cmd->value = modeValueWord;
      cmd->start = modeValueWord;
    }
    return modeResult;
  }
  int32_t Status() override
  {
    calls.push_back("Status");
    return statusResult;
  }
  int32_t Frame(AvFrameStatus*, uint32_t*, uint32_t) override
  {
    calls.push_back("Frame");
    return frameResult;
  }
  int32_t SetSpeed(int32_t speed, int32_t) override
  {
    calls.push_back("SetSpeed");
    lastSpeed = speed;
    return speedResult;
  }
  int32_t GetAVCodecInfo(XJQVIDEO*) override
  {
    calls.push_back("GetAVCodecInfo");
    return 7;
  }
  int32_t ComExists() override
  {
    calls.push_back("ComExists");
    return 5;
  }
  uint32_t GetCurMs() override { return 424242; }

  // The base's own channel words, so the base operations see them too.
  uint32_t& videoChannels = m_videoChannels;
  uint32_t& audioChannels = m_audioChannels;
  uint32_t openVideoResult = 0;
  uint32_t openAudioResult = 0;
  uint32_t openAudioMask = 0;
  uint32_t syncPriority = 0;
  CDevio* master = nullptr;
  int32_t modeResult = 0;
  bool modeValue = false;
  int32_t modeValueWord = 0;
  std::vector<int32_t> modeItems;
  int32_t statusResult = 2;
  int32_t frameResult = 17;
  int32_t speedResult = 0;
  int32_t lastSpeed = 0;
};

// Log lines written while it lives (a log file in a folder of its own).
class LogCapture {
public:
  LogCapture()
  {
    m_dir = lumrixtest::makeScratchDir("devio-log-");
    const char* before = getenv("LUMRIX_LOG_DIR");
    m_hadLogDir = before != nullptr;
    m_logDirBefore = before ? before : "";
    setenv("LUMRIX_LOG_DIR", m_dir.c_str(), 1);
    setenv("LUMRIX_LOG_STDERR", "0", 1);
    ErrLogSetFileName("devio_capture", nullptr);
  }
  ~LogCapture()
  {
    ErrLogClose();
    if (m_hadLogDir)
      setenv("LUMRIX_LOG_DIR", m_logDirBefore.c_str(), 1);
    else
      unsetenv("LUMRIX_LOG_DIR");
    if (m_dir.empty()) return;
    std::string cmd = "rm -rf '" + m_dir + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string text() const
  {
    std::ifstream in(m_dir + "/devio_capture.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  size_t count(const std::string& needle) const
  {
    std::string t = text();
    size_t n = 0;
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + needle.size())) ++n;
    return n;
  }

private:
  std::string m_dir;
  bool m_hadLogDir = false;
  std::string m_logDirBefore;
};
