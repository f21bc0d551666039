// A display board whose answers a test scripts: it draws like the real
// display board (it is one), records every command block it is given, and
// answers the get items the test names (the signal format, the caption
// presence, a status ...) with the words and text the test set, instead of
// the display board's own. Installed in the display board's place in
// devio's board cascade, so the real engine opens it as its output.
#pragma once

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "deviobase.h"
#include "mediacmd.h"
#include "vclock.h"
#include "vgadisplay2/vgaboard.h"

namespace scriptboard {

// A block as the board received it.
struct Block {
  int32_t command;
  int32_t item;
  uint32_t flags;
  int32_t value, start, end;
  std::string text; // data from its first byte, zero-terminated
};

// What a get item answers: the three words, the flags ORed in, a text
// written to the start of data when not empty, and the call's result. With
// endAgeMs set, end is a time that many milliseconds before each answer on
// the timing library's clock (data that keeps arriving).
struct Answer {
  int32_t value = 0, start = 0, end = 0;
  int32_t endAgeMs = -1;
  uint32_t flags = MCMDF_VALUE | MCMDF_START | MCMDF_END;
  std::string text;
};

class Script {
public:
  void answer(int32_t item, const Answer& a)
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_answers[item] = a;
  }
  void forget(int32_t item)
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_answers.erase(item);
  }
  void reset()
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_answers.clear();
    m_blocks.clear();
  }
  void clearBlocks()
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_blocks.clear();
  }
  // The blocks received for an item (every command), oldest first.
  std::vector<Block> blocks(int32_t item) const
  {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Block> out;
    for (const Block& b : m_blocks)
      if (b.item == item) out.push_back(b);
    return out;
  }
  int opens() const
  {
    std::lock_guard<std::mutex> g(m_lock);
    return m_opens;
  }

  // Called by the board on its caller's thread; true when it answered.
  bool take(MEDIACMD* cmd, int32_t* result)
  {
    std::lock_guard<std::mutex> g(m_lock);
    Block b{cmd->command, cmd->item, cmd->flags, cmd->value, cmd->start, cmd->end,
            std::string((const char*)cmd->data, strnlen((const char*)cmd->data, sizeof(cmd->data)))};
    if (m_blocks.size() < 100000) m_blocks.push_back(b);
    const bool get = cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_GET_ITEM2;
    auto it = m_answers.find(cmd->item);
    if (!get || it == m_answers.end()) return false;
    const Answer& a = it->second;
    cmd->value = a.value;
    cmd->start = a.start;
    cmd->end = a.endAgeMs >= 0 ? (int32_t)(vsyncGetCurMs() - (uint32_t)a.endAgeMs) : a.end;
    cmd->flags |= a.flags;
    if (!a.text.empty()) {
      const size_t n = a.text.size() < sizeof(cmd->data) - 1 ? a.text.size() : sizeof(cmd->data) - 1;
      memcpy(cmd->data, a.text.data(), n);
      cmd->data[n] = 0;
      cmd->flags |= MCMDF_DATA;
    }
    *result = a.value;
    return true;
  }
  void opened()
  {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_opens;
  }

private:
  mutable std::mutex m_lock;
  std::map<int32_t, Answer> m_answers;
  std::vector<Block> m_blocks;
  int m_opens = 0;
};

inline Script& script()
{
  static Script* s = new Script;
  return *s;
}

class ScriptBoard : public CVideoVGA2 {
public:
  explicit ScriptBoard(uint32_t flags) : CVideoVGA2(flags) { script().opened(); }
  int32_t SetMode(MEDIACMD* cmd) override
  {
    int32_t result = 0;
    if (cmd && script().take(cmd, &result)) return result;
    return CVideoVGA2::SetMode(cmd);
  }
};

inline CDevio* makeScriptBoard(uint32_t flags) { return new ScriptBoard(flags); }

// Puts the scripted board in the display board's place for the engines
// opened from now on; remove() gives the place back.
inline void install()
{
  script().reset();
  DevioRegisterBoardKind(DEVIO_SLOT_VGA, &makeScriptBoard, nullptr);
}
inline void remove() { VgaRegisterBoard(); }

} // namespace scriptboard
