// The generic command operation: one command block acted on by the engine,
// passed to the output, to the source, or both.
#include <stdio.h>
#include <string.h>

#include "kvutil.h"
#include "pecorvane.h"
#include "pehelpers.h"
#include "vclock.h"

namespace {

// The display colours: output, then the source (held during a read).
constexpr uint32_t kDisplayColourItem = 64016;

// Who receives the block of an item that has no case of its own in SetModeRouted. Where both the
// output and the source get it, the source's answer is normally the result.
enum Route { kOutput, kOutputThenFile, kFile, kFileUnchecked, kFileTwice };

// Whatever falls outside the listed ranges goes to the output and then the source: item 26, just
// past 15 to 25, does, and so does 64011 between its two listed neighbours. A negative item
// arrives here as a large unsigned number and takes the same way.
Route routeOf(uint32_t item)
{
  if (item >= 15 && item <= 25) return kOutput;
  if (item >= 90 && item <= 96) return kFileUnchecked;
  if (item >= 151 && item <= 157) return kFile;
  if (item >= 700 && item <= 739) return kOutput;
  if (item == 20000) return kOutput;
  if (item >= 60000 && item <= 60004) return kOutput;
  if ((item >= 64000 && item <= 64003) || item == 64010 || item == 64012) return kOutput;
  if (item == 65540) return kFile;
  if (item >= 100000 && item <= 100003) return kFile;
  if (item >= 111000 && item <= 111010) return kFileTwice;
  return kOutputThenFile;
}

// Memory figures of item 20001 from /proc/meminfo.
void memoryFigures(MEDIACMD* c)
{
  // The figures there are in kB, hence the factor 1024. If the file cannot be opened the totals
  // stay 0, and the tests for zero below give 0 percent instead of a division by zero.
  FILE* f = fopen("/proc/meminfo", "r");
  unsigned long long total = 0, avail = 0, swapTotal = 0, swapFree = 0, v;
  if (f) {
    char line[128];
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "MemTotal: %llu", &v) == 1) total = v * 1024;
      if (sscanf(line, "MemAvailable: %llu", &v) == 1) avail = v * 1024;
      if (sscanf(line, "SwapTotal: %llu", &v) == 1) swapTotal = v * 1024;
      if (sscanf(line, "SwapFree: %llu", &v) == 1) swapFree = v * 1024;
    }
    fclose(f);
  }
  // Percent of memory in use, multiplied before dividing so the integer division keeps it: 16 GiB
  // with 4 GiB available gives 75.
  c->start = total ? (int32_t)((total - avail) * 100 / total) : 0;
  c->end = (int32_t)(uint32_t)(total & 0xFFFFFFFFu);
  // The same percentage over memory and swap together: 8 GiB with 2 available plus 2 GiB of unused
  // swap gives (10 - 4) * 100 / 10 = 60.
  const unsigned long long vt = total + swapTotal, va = avail + swapFree;
  c->value = vt ? (int32_t)((vt - va) * 100 / vt) : 0;
}

} // namespace

// With transportDone set, the engine's own stop, pause, play or eject is skipped and the block
// only goes to the source. The block is both input and answer, so the order of the calls that fill
// it matters.
int32_t CPECorvane::SetModeRouted(MEDIACMD* cmd, bool transportDone)
{
  if (!cmd) return -1;
  const uint32_t item = (uint32_t)cmd->item;
  // The log items need neither output nor source, so they are answered even while the output is
  // closed.
  const bool logItem = item >= 10000 && item <= 10005;
  if (!logItem && !m_out.open()) return -1;

  // Taken by the first call that reaches the source and then held until return, so several source
  // calls for one block are not interleaved with other holders of m_lock. Blocks that never reach
  // the source do not wait for it.
  std::unique_lock<std::recursive_mutex> fileLock(m_lock, std::defer_lock);
  auto file = [&]() -> int32_t {
    if (!fileLock.owns_lock()) fileLock.lock();
    // Read only once the lock is held. The source gets the address of this local copy, so m_file
    // itself is not changed through it.
    MFHANDLE f = m_file.load();
    if (!f) return -1;
    return (int32_t)mfSetMode(&f, cmd);
  };
  // Unlike file(), this passes the block on even when the handle is null, leaving the answer to
  // mfSetMode.
  auto fileUnchecked = [&]() -> int32_t {
    if (!fileLock.owns_lock()) fileLock.lock();
    MFHANDLE f = m_file.load();
    return (int32_t)mfSetMode(&f, cmd);
  };
  auto output = [&]() -> int32_t { return (int32_t)m_out.setMode(cmd); };

  const int32_t command = cmd->command;
  switch (command) {
  case MCMD_STOP:
    if (!transportDone) Stop();
    return file();
  case MCMD_PAUSE: {
    if (transportDone) return file();
    // The flags are tested in order of precedence: a step that may stop on single fields, a step
    // by whole frames, then a seek to an absolute frame. In the first two, value is a signed
    // distance.
    if (cmd->flags & 0x08000000u) return StepFrames(cmd->value, 1);
    if (cmd->flags & 0x80u) return StepFrames(cmd->value, 0);
    if (cmd->flags & 0x40u) return Seek(cmd->value);
    return Pause();
  }
  case MCMD_PLAY:
    if (transportDone) return file();
    // Speed is in units of 65520: 32760 plays at 0.5, and a negative speed plays backwards.
    if (cmd->flags & 0x10u) {
      m_loadState = 2;
      return PlayAtSpeed(cmd->speed / 65520.0);
    }
    // Both bits must be set. The end of -1 means no out point, so play runs on from the frame in
    // value.
    if ((cmd->flags & 0x500u) == 0x500u) return PlayFromTo(cmd->value, -1, cmd->flags, 1.0);
    m_loadState = 2;
    return PlayAtSpeed(1.0);
  case 3:
  case 4:
  case MCMD_EJECT:
    if (transportDone) return file();
    return Eject();
  case MCMD_LOAD: {
    char name[MEDIACMD_STD_DATA];
    // For an existing file only the name is remembered, and nothing is opened here; other blocks
    // go to the source. The name is a malloc'd string owned by the engine, swapped under m_lock
    // because the status command reads it there.
    if (mcmdGetName(cmd, name, sizeof name) > 0 && kvOSFileExists(name)) {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      free(m_sourceName);
      m_sourceName = strdup(name);
      return 0;
    }
    return file();
  }
  case MCMD_STATUS: {
    // The output fills the block first, so the range and name written below replace its own; the
    // source sees the result last.
    output();
    cmd->start = 0;
    cmd->end = m_length.load();
    cmd->flags |= 0x400u;
    {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      mcmdSetName(cmd, "kv-prev", m_sourceName ? m_sourceName : "");
    }
    cmd->flags |= 0x2000u;
    return file();
  }
  case MCMD_GET_ITEM:
  case MCMD_SET_ITEM:
  case MCMD_GET_ITEM2:
    break;
  case 17:
  case 18:
  case 19:
    return output();
  default:
    return file();
  }

  // Items. A set block carries the caller's values: the engine's answers
  // are filled in only for the get forms, so they never overwrite them.
  const bool get = command != MCMD_SET_ITEM;
  switch (item) {
  case 1:
  case 3:
    if (get) cmd->value = CurTC(1);
    return file();
  case 2:
  case 4:
    if (get) cmd->value = CurUB(1);
    return file();
  case 5:
    if (get) cmd->value = CurTC(2);
    return file();
  case 6:
    if (get) cmd->value = CurUB(2);
    return file();
  case 7: return output();
  case 8:
    if (get) {
      cmd->value = cmd->start = m_tcType[0].load();
      cmd->flags |= 0x500u;
    }
    return file();
  case 11:
    // The in point: the one set, 0 while none was.
    if (get) {
      cmd->value = cmd->start = SetIn(-1);
      cmd->flags |= 0x500u;
    } else {
      SetIn(cmd->value);
    }
    return file();
  case 13: {
    // The out point: the one set, the length while none was.
    if (get) {
      const int32_t out = SetOut(-1);
      // SetOut(-1) only asks, and itself answers -1 when no out point is set, so the length stands
      // in for it.
      cmd->value = cmd->start = out != -1 ? out : m_length.load();
      cmd->flags |= 0x500u;
    } else {
      SetOut(cmd->value);
    }
    return file();
  }
  case 9:
  case 12:
    if (get) {
      cmd->value = cmd->start = 0;
      cmd->flags |= 0x500u;
    }
    return file();
  case 10:
  case 14:
    if (get) {
      cmd->value = cmd->start = m_length.load();
      cmd->flags |= 0x500u;
    }
    return file();
  case MCMD_ITEM_METADATA:
    // A set ends here without telling the source. A get asks the source first, because the aspect
    // code is taken from the start field it fills in.
    if (command == MCMD_SET_ITEM) {
      m_aspectCode = cmd->start;
      return 0;
    } else {
      file();
      m_aspectCode = cmd->start;
      return file();
    }
  case MCMD_ITEM_AUDIO_LEVELS:
    output();
    // The levels the output has just put in the block are handed to the source as a set, even when
    // the caller asked with a get. The caller's block keeps the changed command.
    cmd->command = MCMD_SET_ITEM;
    fileUnchecked();
    return file();
  case MCMD_ITEM_METER_MODE: {
    // The meters belong to the output's boards: their answer is the
    // result; the media plug-in only hears of it.
    const int32_t answer = output();
    file();
    return answer;
  }
  case MCMD_ITEM_LISTEN_PAIR:
    if (command == MCMD_GET_ITEM) {
      // No selection is held as -1 but reported as 0.
      const int32_t s = m_selectedAudioPair.load();
      cmd->value = s == -1 ? 0 : s;
      return cmd->value;
    } else {
      const int32_t v = cmd->value;
      // With 8 channels, 1 to 3 are accepted; 4 fails because 8 < 8 is false, and clears the
      // selection. The caller gets its own number back either way.
      m_selectedAudioPair = (v >= 1 && v <= 8 && 2 * v < m_fileAudioChannels.load()) ? v : -1;
      return v;
    }
  case MCMD_ITEM_INPUT_CHANGED: {
    if (!m_file.load()) return -1;
    // The source answers in value; only 1 leads on to the comparison of formats below.
    const int32_t r = file();
    (void)r;
    if (cmd->value != 1) return cmd->value;
    const int32_t value = cmd->value;
    bool changed = false;
    {
      // This thread already holds m_lock through file(), which works because the mutex is
      // recursive.
      std::lock_guard<std::recursive_mutex> g(m_lock);
      MFHANDLE f = m_file.load();
      XJQSYSTEM fs, ss;
      XJQVIDEO fvid, svid;
      XJQAUDIO faud, saud;
      // Zeroed so that fields a query leaves unfilled compare equal instead of holding stack
      // garbage.
      memset(&fs, 0, sizeof fs);
      memset(&ss, 0, sizeof ss);
      memset(&fvid, 0, sizeof fvid);
      memset(&svid, 0, sizeof svid);
      memset(&faud, 0, sizeof faud);
      memset(&saud, 0, sizeof saud);
      mfGetFileInfo(&f, 0xFFFFFFFFu, &fs, &fvid, &faud, nullptr);
      mfGetSysInfo(&f, 0xFFFFFFFFu, &ss, &svid, &saud, nullptr);
      if (memcmp(&fvid, &svid, 44) != 0 || fvid.pictureFlags != svid.pictureFlags ||
          faud.wfx.channels != saud.wfx.channels) {
        // The pictures keep coming in the form the source delivers them in
        // (a decoding source delivers another than its coded one): only the
        // geometry is the file's.
        const XJQBITMAPHEADER delivered = svid.bmi;
        memcpy(&svid, &fvid, 44);
        // If both are 0 no delivered format is known, and the file's own stays in place.
        if (delivered.compression || delivered.bitCount) {
          svid.bmi.compression = delivered.compression;
          svid.bmi.bitCount = delivered.bitCount;
          svid.bmi.sizeImage = delivered.sizeImage;
        }
        svid.pictureFlags = fvid.pictureFlags;
        saud.wfx.channels = faud.wfx.channels;
        mfSetSysInfo(&f, 0xFFFFFFFFu, &ss, &svid, &saud, nullptr);
        mfSetFileInfo(&f, 0xFFFFFFFFu, &fs, &fvid, &faud, nullptr);
        const uint32_t ch = faud.wfx.channels;
        // One bit for each channel: 6 channels give 0x3F. Shifting a 32-bit value by 32 is
        // undefined, so 32 and more are handled apart.
        m_audioChannelMask = ch >= 32 ? 0xFFFFFFFFu : (1u << ch) - 1;
        changed = true;
      }
    }
    if (changed) {
      // Still held since file() above; released so that this call does not keep the source locked
      // through the restart.
      if (fileLock.owns_lock()) fileLock.unlock();
      Reset();
      Play();
    }
    return value;
  }
  case 10000: return command == MCMD_SET_ITEM ? ErrLogSetMode(cmd->value, reinterpret_cast<char*>(cmd->data)) : -1;
  case 10001: return -1;
  case 10002: return command == MCMD_SET_ITEM ? -1 : (int32_t)ErrLogGetStartMs();
  case 10003: return command == MCMD_SET_ITEM ? -1 : (int32_t)ErrLogGetCurrentMs();
  case 10004: return command == MCMD_SET_ITEM ? -1 : (int32_t)ErrLogGetLastChange();
  case 10005:
    if (command == MCMD_SET_ITEM) return ErrLogPut(cmd->value, reinterpret_cast<char*>(cmd->data));
    // The value field is passed as an argument and also receives a result, and the item field is
    // overwritten too.
    return ErrLogGet(cmd->value, cmd->speed, &cmd->value, &cmd->item, &cmd->videoMask, &cmd->audioMask, &cmd->dataMask,
                     &cmd->start, reinterpret_cast<char*>(cmd->data));
  case 20001:
    memoryFigures(cmd);
    return cmd->value;
  case 20002:
    cmd->flags |= 0x40u;
    cmd->value = (int32_t)GetCpuUsage();
    return cmd->value;
  case 65543: return (int32_t)vsyncGetCurMs();
  default: break;
  }
  switch (routeOf(item)) {
  case kOutput: return output();
  case kFile: return file();
  case kFileUnchecked: return fileUnchecked();
  case kFileTwice:
    // Only the second answer is returned.
    fileUnchecked();
    return file();
  case kOutputThenFile:
  default: {
    // Returned only if HoldColourSet takes the colour block below; otherwise the source's answer
    // replaces it.
    const int32_t answer = output();
    // The scope engine on, a slot's scope or a slot on.
    if (command == MCMD_SET_ITEM && (item == 64006 || item == 64007 || item == 64014)) ShowStillAgain();
    if (item == kDisplayColourItem && command == MCMD_SET_ITEM) {
      // Locked before the check, and kept through file(), so the source cannot change hands
      // between the two.
      if (!fileLock.owns_lock()) fileLock.lock();
      if (HoldColourSet(cmd)) return answer;
    }
    return file();
  }
  }
}
