// HLS on demand: the stream cut into segment files at key pictures, listed
// in a playlist that is replaced whole (written beside it, then renamed)
// after every segment; the final one is marked VOD and ended.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "kvcfg.h"
#include "kvlog.h"
#include "kvos.h"
#include "tswClass.h"

namespace {

// "%XX" decoded, '+' a blank.
std::string decoded(const std::string& s)
{
  // An escape counts only with two hex digits after the '%': "a%2Fb+c" gives "a/b c", while a lone
  // "%4" at the end or "%zz" is copied as it stands.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && isxdigit(uint8_t(s[i + 1])) && isxdigit(uint8_t(s[i + 2]))) {
      out += char(strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Any word outside the two lists, the empty one included, leaves the earlier value in force, so a
// misspelt option falls back to the setting or its default.
bool truth(const std::string& v, bool old)
{
  std::string l = v;
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return char(tolower(c)); });
  if (l == "1" || l == "true" || l == "yes" || l == "on") return true;
  if (l == "0" || l == "false" || l == "no" || l == "off") return false;
  return old;
}

constexpr const char* kHlsKey = "Brantor\\PlugIns\\TSW";

// A text setting; a missing one is stored empty.
std::string textSetting(const char* name, size_t most)
{
  char buf[4096] = {};
  uint32_t len = sizeof buf;
  if (kvCFGValueString(KV_CFG_SHARED, kHlsKey, name, buf, &len, 0) != 0) {
    // The second call passes length 0 and a last argument of 1: this is the store, where the call
    // above only asks.
    uint32_t none = 0;
    kvCFGValueString(KV_CFG_SHARED, kHlsKey, name, buf, &none, 1);
    return std::string();
  }
  return std::string(buf).substr(0, most);
}

bool hasSetting(const char* name)
{
  // Asks with a last argument of 0, as the reading call in textSetting does, so that openHls can
  // tell a missing setting from one that holds its default.
  uint32_t v = 0;
  return kvCFGValueDword(KV_CFG_SHARED, kHlsKey, name, &v, 0) == 0;
}

// A name that stays in the playlist's folder: no folder part, no "..".
bool plainName(const std::string& s)
{
  return !s.empty() && s.find('/') == std::string::npos && s.find('\\') == std::string::npos && s != "." &&
         s != "..";
}

// A folder below the playlist's: relative (or under the playlist's folder
// when absolute), with no ".." step.
bool insideFolder(const std::string& dir, const std::string& folder)
{
  if (dir.empty() || dir.find('\\') != std::string::npos) return false;
  std::string rest = dir;
  if (dir[0] == '/') {
    // openHls passes a folder that ends in '/', so the plain prefix test does not take "/a/bc" for
    // something below "/a/b/". Without a playlist folder an absolute path is refused.
    if (folder.empty() || dir.compare(0, folder.size(), folder) != 0) return false;
    rest = dir.substr(folder.size());
  }
  size_t at = 0;
  // Goes through the path step by step and compares whole steps: "x/../y" fails at its second
  // step, while a folder called "..x" passes.
  while (at <= rest.size()) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    if (rest.compare(at, end - at, "..") == 0) return false;
    at = end + 1;
  }
  return true;
}

// The whole of a file or memory file; false when it cannot be read.
bool readWhole(const std::string& path, std::vector<uint8_t>* out)
{
  KVHANDLE h = kvOSCreateFile(path.c_str(), KV_GENERIC_READ, KV_FILE_SHARE_READ, nullptr, KV_OPEN_EXISTING, 0, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return false;
  const int64_t size = kvOSGetFileSizeEx(h, nullptr);
  // The limit of 2 GiB keeps the size within the 32-bit count of the read below and within the int
  // that sealSegment hands to OpenSSL.
  bool ok = size >= 0 && size < (int64_t(1) << 31);
  uint32_t done = 0;
  if (ok) {
    out->resize(size_t(size));
    // A short read counts as a failure, so a caller does not work on part of a file.
    ok = kvOSReadFile(h, out->data(), uint32_t(size), &done, nullptr) && done == uint32_t(size);
  }
  kvOSCloseFile(h);
  return ok;
}

// A file or memory file made anew with these bytes.
bool writeWhole(const std::string& path, const uint8_t* data, size_t size)
{
  KVHANDLE h = kvOSCreateFile(path.c_str(), KV_GENERIC_WRITE, 0, nullptr, KV_CREATE_ALWAYS, 0, nullptr);
  if (h == KV_INVALID_HANDLE_VALUE) return false;
  uint32_t done = 0;
  // The count is 32 bits wide, so data too large for it fails this comparison too.
  bool ok = kvOSWriteFile(h, data, uint32_t(size), &done, nullptr) && done == size;
  // A failed close makes the whole write fail, and the incomplete file is then deleted rather than
  // left under the final name.
  if (!kvOSCloseFile(h)) ok = false;
  if (!ok) kvOSDeleteFile(path.c_str());
  return ok;
}

}  // namespace

uint32_t CMFTsw::openHls(const char* target, bool live)
{
  m_hlsLive = live;
  // Defaults of a live and an on-demand output; the settings override
  // them (and a missing one is stored with the default), the name's
  // options override both.
  m_hlsSeconds = Setting("HLSLiveSecondsPerSegment", 6);
  // A window of 0 means no limit: trimWindow then drops nothing and the playlist lists every
  // segment.
  const uint32_t window = live ? 1 : 0;
  // Two settings can give the window. HLSLiveSegmentsToSave counts only when it is the sole one
  // present; with both or neither, HLSLivePlaylistSegments is read.
  if (hasSetting("HLSLivePlaylistSegments") || !hasSetting("HLSLiveSegmentsToSave"))
    m_hlsWindow = Setting("HLSLivePlaylistSegments", window);
  else
    m_hlsWindow = Setting("HLSLiveSegmentsToSave", window);
  // 0 keeps the finished segments in memory files, 1 on disk until they leave the window or
  // cleanUpHls runs, 2 on disk for good. A larger number is taken as 1.
  m_hlsStorage = Setting("HLSLiveSegmentStorage", live ? 1 : 2);
  if (m_hlsStorage > 2) m_hlsStorage = 1;
  bool encrypt = Setting("HLSLiveEncrypt", 0) != 0;
  m_hlsCleanUp = Setting("HLSLiveCleanUp", live ? 1 : 0) != 0;
  m_hlsEndList = Setting("HLSLiveWriteEndList", live ? 0 : 1) != 0;
  std::string tempDir = textSetting("HLSLiveTempDirectory", 4095);
  m_hlsKeyUri = textSetting("HLSLiveKeyUri", 4095);
  m_hlsKeyFile = textSetting("HLSLiveKeyFile", 4095);
  std::string keyHex = textSetting("HLSLiveKeyHex", 64);
  m_hlsIvHex = textSetting("HLSLiveIVHex", 32);
  if (!live) {
    // On demand: every segment kept on disk, the list ended.
    m_hlsStorage = 2;
    m_hlsCleanUp = false;
    m_hlsEndList = true;
    // 1 is the default of a live output and would leave just the newest segment in an on-demand
    // list. Other window sizes stay as set. The name's options are read after this block and can
    // still change all four values.
    if (m_hlsWindow == 1) m_hlsWindow = 0;
  }
  std::string name = target;
  std::string options;
  const size_t q = name.find('?');
  if (q != std::string::npos) {
    options = name.substr(q + 1, 2047);
    name.resize(q);
  }
  size_t at = 0;
  while (at <= options.size()) {
    size_t end = options.find('&', at);
    if (end == std::string::npos) end = options.size();
    // Only the pair is cut to 1023 characters; the next one is looked for after the full length,
    // so the tail of an overlong pair is not read as an option of its own.
    const std::string pair = options.substr(at, std::min<size_t>(end - at, 1023));
    at = end + 1;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    // Name and value are decoded after the split, so an escaped "%26" or "%3D" inside a value does
    // not end it or split it.
    std::string key = decoded(pair.substr(0, eq));
    const std::string value = decoded(pair.substr(eq + 1));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(tolower(c)); });
    if (key == "hls_segment_seconds" || key == "segment_seconds" || key == "seconds") {
      if (!value.empty()) m_hlsSeconds = uint32_t(strtoul(value.c_str(), nullptr, 10));
    } else if (key == "hls_segments" || key == "segments" || key == "playlist_segments" || key == "window") {
      // Text that is no number gives 0, which lists all segments; for the seconds above, 0 is
      // turned into 6 further down.
      if (!value.empty()) m_hlsWindow = uint32_t(strtoul(value.c_str(), nullptr, 10));
    } else if (key == "hls_cleanup" || key == "cleanup" || key == "delete_on_close") {
      m_hlsCleanUp = truth(value, m_hlsCleanUp);
    } else if (key == "hls_endlist" || key == "endlist" || key == "write_endlist") {
      m_hlsEndList = truth(value, m_hlsEndList);
    } else if (key == "hls_storage" || key == "storage" || key == "segment_storage") {
      // An unknown word matches none of the three lines and leaves the storage as it was.
      if (value == "0" || value == "memory" || value == "mem") m_hlsStorage = 0;
      else if (value == "2" || value == "permanent" || value == "vod" || value == "save") m_hlsStorage = 2;
      else if (value == "1" || value == "temp" || value == "temporary") m_hlsStorage = 1;
    } else if (key == "hls_encrypt" || key == "encrypt" || key == "encrypted") {
      encrypt = truth(value, encrypt);
    } else if (key == "hls_key_uri" || key == "key_uri") {
      m_hlsKeyUri = value.substr(0, 4095);
    } else if (key == "hls_key_file" || key == "key_file") {
      m_hlsKeyFile = value.substr(0, 4095);
    } else if (key == "hls_key_hex" || key == "key_hex") {
      keyHex = value.substr(0, 64);
    } else if (key == "hls_iv_hex" || key == "iv_hex") {
      m_hlsIvHex = value.substr(0, 32);
    }
  }
  // A length of 0 must not get through: finishSegment falls back on this value, and an entry of 0
  // seconds would pass for one still being written.
  if (m_hlsSeconds == 0) m_hlsSeconds = 6;
  if (name.empty()) return 1;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/live" has no ending and becomes
  // "/v1.2/live.m3u8". Another ending is kept, so "live.ts" becomes "live.ts.m3u8".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      strcasecmp(name.c_str() + dot, ".m3u8") != 0)
    name += ".m3u8";
  m_playlist = name;
  // The folder keeps its final slash, since file names are appended to it directly; it is empty
  // for a bare name.
  m_hlsDir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string file = name.substr(m_hlsDir.size());
  // Cut at the first dot, not the last, so "live.ts.m3u8" gives segments called "live_0.ts",
  // "live_1.ts" and so on. A name such as ".m3u8" leaves nothing and gets "stream".
  m_hlsBase = file.substr(0, file.find('.'));
  if (m_hlsBase.empty()) m_hlsBase = "stream";
  m_hls = true;
  m_hlsEncrypt = encrypt;
  // Segments are written where the playlist is, or into a temporary folder
  // that stays inside the playlist's.
  m_hlsSegmentDir = m_hlsDir;
  if (!tempDir.empty()) {
    if (!insideFolder(tempDir, m_hlsDir)) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "HLS: the temporary folder must be inside the playlist's folder");
      return 1;
    }
    m_hlsSegmentDir = (tempDir[0] == '/' ? std::string() : m_hlsDir) + tempDir;
    if (m_hlsSegmentDir.back() != '/') m_hlsSegmentDir += '/';
  }
  // Numbers go on after the segments of this name already in the folder
  // (or in memory), so an earlier recording is not overwritten.
  m_hlsNextSequence = 0;
  for (const std::string& where : {m_hlsDir, std::string("memory://")}) {
    KV_FIND_DATA e;
    const std::string head = m_hlsBase + "_";
    KVHANDLE h = kvOSFindFirstFile((where + head + "*.ts").c_str(), &e);
    if (h == KV_INVALID_HANDLE_VALUE) continue;
    do {
      const std::string f = e.cFileName;
      if (f.size() <= head.size() + 3 || f.compare(0, head.size(), head) != 0 || f.compare(f.size() - 3, 3, ".ts") != 0)
        continue;
      const std::string digits = f.substr(head.size(), f.size() - head.size() - 3);
      // Nine digits at most, so the number plus one fits 32 bits. "cam_17.ts" makes 18 the next
      // number, whereas "cam_17.tmp.ts", the name of a file written aside, is passed over because
      // "17.tmp" is not all digits.
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      m_hlsNextSequence = std::max<uint32_t>(m_hlsNextSequence, uint32_t(std::stoul(digits)) + 1);
    } while (kvOSFindNextFile(h, &e));
    kvOSFindClose(h);
  }
  if (encrypt && prepareKey(keyHex)) return 1;
  // A playlist without segments is written first, so a folder that cannot be written to fails
  // here, before a segment is opened.
  if (writePlaylist(false)) return 1;
  return startSegment();
}

uint32_t CMFTsw::startSegment()
{
  HlsSegment s;
  // The number is used up even when the file cannot be opened below, so no later segment gets it
  // again.
  s.sequence = m_hlsNextSequence++;
  const std::string number = std::to_string(s.sequence);
  s.name = m_hlsBase + "_" + number + ".ts";
  // Segments kept in memory are listed as "memory://NAME", the name they
  // have in the process's memory files, where a server finds them.
  s.uri = m_hlsStorage == 0 ? "memory://" + s.name : s.name;
  s.final = m_hlsStorage == 0 ? s.uri : m_hlsDir + s.name;
  // Encrypted segments, and those going into memory, are written in the
  // clear aside first.
  s.write = m_hlsEncrypt || m_hlsStorage == 0 ? m_hlsSegmentDir + m_hlsBase + "_" + number + ".tmp.ts" : s.final;
  const std::string& path = s.write;
  if (m_hlsEncrypt) {
    // A set IV is used for all segments, but only if it is exactly 32 hex digits. Otherwise each
    // segment's number becomes its IV: number 26 gives 24 zeros followed by "0000001A".
    bool hex = m_hlsIvHex.size() == 32;
    for (char c : m_hlsIvHex) hex = hex && isxdigit(uint8_t(c));
    if (hex) {
      s.iv = m_hlsIvHex;
    } else {
      char iv[33];
      snprintf(iv, sizeof iv, "000000000000000000000000%08X", unsigned(s.sequence));
      s.iv = iv;
    }
  }
  const uint32_t r = openFile(path.c_str());
  if (r) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): HLS: unable to write segment <%s>\n", path.c_str());
    return r;
  }
  // Listed only after the file is open, so a failed start leaves no entry behind. The entry has no
  // length yet, which is how writePlaylist and trimWindow know the segment in progress.
  m_hlsSegments.push_back(s);
  m_segmentOpen = true;
  // Each segment starts with the program tables.
  m_tablesWritten = false;
  return 0;
}

uint32_t CMFTsw::finishSegment(double seconds)
{
  // Makes a call without an open segment harmless: the last entry then belongs to a segment
  // already finished and must not be changed.
  if (!m_segmentOpen) return 0;
  m_segmentOpen = false;
  // The file has to be closed before sealSegment reads it back, or its last bytes could be missing
  // from the copy.
  const uint32_t r = closeOutput();
  uint32_t r2 = 0;
  // A length that is zero or less is replaced by the nominal one, as the entry would otherwise
  // stay out of the playlist.
  m_hlsSegments.back().seconds = seconds > 0 ? seconds : double(m_hlsSeconds);
  const HlsSegment& s = m_hlsSegments.back();
  if (s.write != s.final) {
    if (!r && sealSegment(s.write, s.final, s.iv)) r2 = 1;
    // The file written aside goes whether or not sealing worked.
    kvOSDeleteFile(s.write.c_str());
  }
  if (r || r2) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): HLS: unable to write segment <%s>\n", s.final.c_str());
    // A segment that failed leaves the list, and the playlist on disk stays as it was. The message
    // above comes first because it reads the name through a reference to this entry.
    m_hlsSegments.pop_back();
    return r ? r : 1;
  }
  // Runs after the length is set, so the new segment counts towards the window, and before the
  // playlist is written, so that the list shows the window already trimmed.
  trimWindow();
  return writePlaylist(false);
}

uint32_t CMFTsw::writePlaylist(bool final)
{
  uint32_t target = m_hlsSeconds;
  for (const HlsSegment& s : m_hlsSegments)
    if (s.seconds > 0) target = std::max<uint32_t>(target, uint32_t(std::ceil(s.seconds - 1e-9)));
  std::string text = "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:" + std::to_string(target) +
                     "\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MEDIA-SEQUENCE:" +
                     std::to_string(m_hlsSegments.empty() ? 0 : m_hlsSegments.front().sequence) + "\n";
  // Only in the last playlist of an on-demand output; until then the list still grows, which this
  // type rules out.
  if (final && !m_hlsLive) text += "#EXT-X-PLAYLIST-TYPE:VOD\n";
  char line[1024];
  for (const HlsSegment& s : m_hlsSegments) {
    if (s.seconds <= 0) continue;  // still being written
    // The key line is repeated for each segment because the IV can differ from one to the next.
    if (m_hlsEncrypt) {
      snprintf(line, sizeof line, "#EXT-X-KEY:METHOD=AES-128,URI=\"%s\",IV=0x%s\n", m_hlsKeyUri.c_str(),
               s.iv.c_str());
      text += line;
    }
    snprintf(line, sizeof line, "#EXTINF:%.3f,\n%s\n", s.seconds, s.uri.c_str());
    text += line;
  }
  if (final) text += "#EXT-X-ENDLIST\n";
  // Written whole beside it, then put in its place: a reader never sees
  // half a playlist.
  const std::string tmp = m_playlist + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may reach the disk only at the close, so its result counts as much as that of
  // the write.
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    remove(tmp.c_str());
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): HLS: unable to write the playlist <%s>: %s\n", tmp.c_str(),
              strerror(errno ? errno : EIO));
    return 1;
  }
  if (rename(tmp.c_str(), m_playlist.c_str()) != 0) {
    remove(tmp.c_str());
    return 1;
  }
  if (m_hlsStorage == 0) {
    // Beside the segments in memory, the playlist too, replaced whole.
    const std::string name = "memory://" + m_playlist.substr(m_hlsDir.size());
    const std::string aside = name + ".tmp";
    if (writeWhole(aside, reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
      kvOSDeleteFile(name.c_str());
      if (kvOSRenameFile(aside.c_str(), name.c_str()) != 0) kvOSDeleteFile(aside.c_str());
    }
  }
  return 0;
}

void CMFTsw::startRangeList(const DFRAME*)
{
  const std::string& path = m_rangeListPath;
  m_rangeEntries.clear();
  m_rangesDropped = 0;
  m_rangeList = fopen(path.c_str(), "wb");
  // The recording goes on without a list: addRange, rewriteRangeList and endRangeList all return
  // at once while m_rangeList is null.
  if (!m_rangeList) {
    ErrOut("WARNING(kvx_tsw): the playlist '%s' cannot be made (%s); none is written\n", path.c_str(),
           strerror(errno));
    return;
  }
  // The recording's start in local time with the machine's own offset.
  char when[64] = {};
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) {
    char zone[8] = {};
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S.000", &local);
    strftime(zone, sizeof zone, "%z", &local);
    const size_t n = strlen(when);
    // strftime gives the offset as "+0200"; the first three characters, a colon and the rest make
    // "+02:00". If it is not five characters long, the time stays without an offset.
    if (strlen(zone) == 5) snprintf(when + n, sizeof when - n, "%.3s:%s", zone, zone + 3);
  }
  fprintf(m_rangeList, "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:%u\n#EXT-X-PROGRAM-DATE-TIME:%s\n",
          m_secondsPerSegment, when);
  m_rangeFrame = 0;
  m_rangeStart = 0;
}

void CMFTsw::addRange(int64_t frame, uint64_t position)
{
  // A range runs from the previous cut to this one, so both frame and position must have moved on;
  // a repeated cut would give an empty entry.
  if (!m_rangeList || frame <= m_rangeFrame || position <= m_rangeStart) return;
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is taken.
  const std::string file = m_outputName.substr(m_outputName.rfind('/') + 1);
  char entry[1024 + 4096];
  // At 25 frames a second, a first cut at frame 250 and byte 1000000 gives 10.000 seconds and
  // "1000000@0"; the next range then starts at byte 1000000.
  snprintf(entry, sizeof entry, "#EXTINF:%.3f,\n#EXT-X-BYTERANGE:%llu@%llu\n%s\n", double(frame - m_rangeFrame) / m_fps,
           (unsigned long long)(position - m_rangeStart), (unsigned long long)m_rangeStart, file.c_str());
  fputs(entry, m_rangeList);
  // Flushed after each entry, so a reader can follow the list while the recording still runs.
  fflush(m_rangeList);
  // The text is kept only with a loop window, where rewriteRangeList needs it to build the list
  // again from the entries that remain.
  if (m_loopWindow) m_rangeEntries.push_back({entry, m_loopCounter});
  m_rangeFrame = frame;
  m_rangeStart = position;
}

void CMFTsw::rewriteRangeList()
{
  if (!m_rangeList) return;
  fclose(m_rangeList);
  // Cleared at once, so the closed handle is not used again.
  m_rangeList = nullptr;
  std::string text = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:" + std::to_string(m_secondsPerSegment) +
                     "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(m_rangesDropped) + "\n";
  for (const RangeEntry& e : m_rangeEntries) text += e.text;
  // Written whole beside it, then put in its place; later ranges are
  // appended to it.
  const std::string tmp = m_rangeListPath + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), m_rangeListPath.c_str()) != 0) {
    remove(tmp.c_str());
    ErrOut("WARNING(kvx_tsw): the playlist '%s' cannot be replaced (%s)\n", m_rangeListPath.c_str(),
           strerror(errno ? errno : EIO));
  }
  // Opened for appending whether or not the replacement worked: after a failure the old list is
  // still there and is carried on. If this open fails, the pointer is null and later ranges are
  // skipped.
  m_rangeList = fopen(m_rangeListPath.c_str(), "ab");
}

void CMFTsw::endRangeList()
{
  if (!m_rangeList) return;
  fputs("#EXT-X-ENDLIST\n", m_rangeList);
  if (fclose(m_rangeList) != 0) ErrOut("WARNING(kvx_tsw): the playlist beside '%s' is incomplete\n", m_outputName.c_str());
  // A second call, or a range that comes in late, now does nothing.
  m_rangeList = nullptr;
}

// The key comes from the first source that has one: the hex text, then a key file already in the
// folder, then a random draw. The file holds the 16 raw bytes, not hex.
uint32_t CMFTsw::prepareKey(const std::string& keyHex)
{
  // Key file and key URI stay in the playlist's folder.
  if (m_hlsKeyFile.empty()) m_hlsKeyFile = m_hlsBase + ".key";
  if (!plainName(m_hlsKeyFile) || (!m_hlsKeyUri.empty() && !plainName(m_hlsKeyUri))) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "HLS: key file and key URI must be names in the playlist's folder");
    return 1;
  }
  if (m_hlsKeyUri.empty()) m_hlsKeyUri = m_hlsKeyFile;
  const std::string path = m_hlsDir + m_hlsKeyFile;
  if (!keyHex.empty()) {
    bool hex = keyHex.size() >= 32;
    // Only the first 32 characters are checked and used; longer text is accepted and its rest
    // ignored.
    for (size_t i = 0; i < 32 && hex; ++i) hex = isxdigit(uint8_t(keyHex[i])) != 0;
    if (!hex) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "HLS: invalid AES key hex, expected 32 hex characters");
      return 1;
    }
    for (int i = 0; i < 16; ++i) m_hlsKey[i] = uint8_t(strtoul(keyHex.substr(size_t(i) * 2, 2).c_str(), nullptr, 16));
    // m_hlsKeyWritten records that this output wrote the file, which is what lets cleanUpHls
    // remove it.
    m_hlsKeyWritten = writeWhole(path, m_hlsKey, 16);
    return m_hlsKeyWritten ? 0 : 1;
  }
  std::vector<uint8_t> old;
  // An existing key is used again, so segments of an earlier recording in the folder can still be
  // decrypted. The written flag is not set on this path, so cleanUpHls leaves the file alone. A
  // file shorter than 16 bytes is replaced by a new key.
  if (readWhole(path, &old) && old.size() >= 16) {
    memcpy(m_hlsKey, old.data(), 16);
    return 0;
  }
  if (RAND_bytes(m_hlsKey, 16) != 1) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): %s\n", "HLS: no random key could be drawn");
    return 1;
  }
  m_hlsKeyWritten = writeWhole(path, m_hlsKey, 16);
  if (!m_hlsKeyWritten) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): HLS: unable to write the key <%s>\n", path.c_str());
    return 1;
  }
  return 0;
}

uint32_t CMFTsw::sealSegment(const std::string& from, const std::string& to, const std::string& ivHex)
{
  std::vector<uint8_t> clear;
  if (!readWhole(from, &clear)) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): HLS: unable to read segment <%s>\n", from.c_str());
    return 1;
  }
  // Without encryption this is reached for segments kept in memory: the bytes are copied unchanged
  // from the file aside to the memory file.
  if (!m_hlsEncrypt) {
    if (!writeWhole(to, clear.data(), clear.size())) {
      ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): HLS: unable to write segment <%s>\n", to.c_str());
      return 1;
    }
    return 0;
  }
  uint8_t iv[16];
  // Relies on startSegment, which gives each encrypted segment an IV of exactly 32 hex digits.
  for (int i = 0; i < 16; ++i) iv[i] = uint8_t(strtoul(ivHex.substr(size_t(i) * 2, 2).c_str(), nullptr, 16));
  // Padding adds 1 to 16 bytes, so 16 more are enough: 376 bytes become 384, and an exact multiple
  // such as 752 becomes 768.
  std::vector<uint8_t> sealed(clear.size() + 16);
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // AES-128-CBC with PKCS#7 padding (OpenSSL's default).
  const bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, m_hlsKey, iv) == 1 &&
                  EVP_EncryptUpdate(c, sealed.data(), &n1, clear.data(), int(clear.size())) == 1 &&
                  EVP_EncryptFinal_ex(c, sealed.data() + n1, &n2) == 1;
  // Freeing a null context is allowed, so this one call serves the failed allocation too.
  EVP_CIPHER_CTX_free(c);
  if (!ok) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): HLS: unable to encrypt segment <%s>\n", from.c_str());
    return 1;
  }
  if (!writeWhole(to, sealed.data(), size_t(n1 + n2))) {
    ErrFmtOut(0xC0000000u, 0, 0, "ERROR(kvx_tsw): HLS: unable to write segment <%s>\n", to.c_str());
    return 1;
  }
  return 0;
}

void CMFTsw::trimWindow()
{
  // The segment being written is not listed yet: it does not count.
  size_t listed = 0;
  for (const HlsSegment& s : m_hlsSegments) listed += s.seconds > 0;
  // With a window of 3 and four finished segments, the oldest goes. The segment in progress is at
  // the back, so the front entry is a finished one whenever this loop runs.
  while (m_hlsWindow && listed > m_hlsWindow && !m_hlsSegments.empty()) {
    // Permanent storage only takes the entry off the list; its file stays on disk.
    if (m_hlsStorage != 2) kvOSDeleteFile(m_hlsSegments.front().final.c_str());
    m_hlsSegments.erase(m_hlsSegments.begin());
    --listed;
  }
}

void CMFTsw::cleanUpHls()
{
  // Only what this output wrote: its listed segments, its playlist and a
  // key it made.
  if (m_hlsStorage == 2) return;
  for (const HlsSegment& s : m_hlsSegments) {
    kvOSDeleteFile(s.final.c_str());
    // Covers a segment broken off in progress, whose file aside finishSegment has not deleted.
    if (s.write != s.final) kvOSDeleteFile(s.write.c_str());
  }
  m_hlsSegments.clear();
  remove(m_playlist.c_str());
  remove((m_playlist + ".tmp").c_str());
  if (m_hlsStorage == 0) kvOSDeleteFile(("memory://" + m_playlist.substr(m_hlsDir.size())).c_str());
  if (m_hlsKeyWritten) remove((m_hlsDir + m_hlsKeyFile).c_str());
}
