/*
 * Wraps long-GOP MPEG-2 or H.264 pictures and 48 kHz sound as MXF, working through m_session,
 * which holds the writer. Open only prepares the base class and the path, and SetFileInfo collects
 * the picture and sound formats. The first picture with data in Write settles the layout and
 * starts the writer, so a video record must have been accepted before it, and later format records
 * change nothing. Timecode, aspect and start offset given beforehand go into that layout too.
 * Close completes the file; the destructor and an Open on a file still being made call it as well.
 */
#include "mxf10Class.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "kvcfg.h"
#include "kvfcc.h"
#include "kvlog.h"

namespace {

// Callers see three kinds of failure: kFail for a call that cannot be served, kWriteFailed for a
// refused or failed write, which Close also returns, and kUnsupported for a format SetFileInfo
// turns down.
constexpr uint32_t kFail = 0xFFFFFFFFu;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kUnsupported = 0xE8022007u;

// One row of the list GetCodecs hands out; the row's position is its public index, so inserting a
// row in the middle renumbers those after it.
struct CodecRow {
  const char* name;
  const char* description;
  uint32_t code;
  uint32_t flags;
};

// Codes read as hex (0x78643563 is "xd5c").
const CodecRow kCodecs[] = {
    {"XDCAM HD422 1920x1080i60", "XDCAM HD422 1920x1080i60 50 Mbps CBR", 0x78643562u, 0x10000023u},
    {"XDCAM HD422 1920x1080p30", "XDCAM HD422 1920x1080p30 50 Mbps CBR", 0x78643566u, 0x10000023u},
    {"XDCAM HD422 1920x1080p25", "XDCAM HD422 1920x1080p25 50 Mbps CBR", 0x78643565u, 0x10000023u},
    {"XDCAM HD422 1920x1080p24", "XDCAM HD422 1920x1080p24 50 Mbps CBR", 0x78643564u, 0x10000023u},
    {"XDCAM HD422 1920x1080i50", "XDCAM HD422 1920x1080i50 50 Mbps CBR", 0x78643563u, 0x10000023u},
    {"XDCAM HD422 1280x720p60", "XDCAM HD422 1280x720p60 50 Mbps CBR", 0x78643539u, 0x10000023u},
    {"XDCAM HD422 1280x720p50", "XDCAM HD422 1280x720p50 50 Mbps CBR", 0x78643561u, 0x10000023u},
    {"XAVC 1280_720_422 5994p  -  Codec", "XAVC 1280_720_422 5994p  - Codec", 0x78617663u, 0x10000021u},
    {"XDCAM EX35 1920x1080i60", "XDCAM EX 1920x1080i60 35 Mbps CBR", 0x78647662u, 0x10000023u},
    {"XDCAM EX35 1920x1080p30", "XDCAM EX 1920x1080p30 35 Mbps CBR", 0x78647666u, 0x10000023u},
    {"XDCAM EX35 1920x1080p25", "XDCAM EX 1920x1080p25 35 Mbps CBR", 0x78647665u, 0x10000023u},
    {"XDCAM EX35 1920x1080p24", "XDCAM EX 1920x1080p24 35 Mbps CBR", 0x78647664u, 0x10000023u},
    {"XDCAM EX35 1920x1080i50", "XDCAM EX 1920x1080i50 35 Mbps CBR", 0x78647663u, 0x10000023u},
    {"XDCAM EX35 1280x720p60", "XDCAM EX 1280x720p60 35 Mbps CBR", 0x78647661u, 0x10000023u},
    {"XDCAM EX35 1280x720p50", "XDCAM EX 1280x720p50 35 Mbps CBR", 0x78647639u, 0x10000023u},
    {"XDCAM HD422 1920x1080p60", "XDCAM HD422 1920x1080p60 50 Mbps CBR", 0x78643630u, 0x10000023u},
    {"XDCAM EX35 1920x1080p60", "XDCAM EX 1920x1080p60 35 Mbps CBR", 0x78647630u, 0x10000023u},
    {"XDCAM HD422 1920x1080p50", "XDCAM HD422 1920x1080p50 50 Mbps CBR", 0x78643630u, 0x10000023u},
};
constexpr uint32_t kCodecCount = sizeof kCodecs / sizeof kCodecs[0];

// HDF: XDCAM HD422 coding in four shapes only (1080i50, 1080p25,
// 1080-line 29.97, 720p50) with eight channels and GOPs of 12 at most.
bool hdfLayout(const mxfw::Mpeg2Picture& p, uint32_t height, bool interlaced, mxfw::XdcamSetup* s, std::string* why)
{
  // Reads framesPerSecond, so xdcamLayout must have filled the setup first; the values set below
  // then replace the general XDCAM ones. The rate is the cadence base, so 29.97 arrives as 29:
  // 1080 lines at 29 pass, 720 lines at 29 do not.
  const uint32_t fps = s->framesPerSecond;
  const bool ok = p.chromaFormat == 2 && ((height == 1080 && (fps == 25 || fps == 29)) || (height == 720 && fps == 50));
  // The comma expression stores the reason and returns false in one statement. The setup is still
  // untouched here, as all changes follow the check.
  if (!ok) return *why = "HDF takes 4:2:2 1080i50, 1080p25, 1080-line 29.97 or 720p50 pictures", false;
  (void)interlaced;
  s->maxGop = 12;
  s->minorVersion = 3;
  s->headerClosed = true;
  s->multipleMappingsLabel = true;
  s->systemBitmap = fps == 25 ? 0x5C : 0x50;
  s->productName = "Lumrix HDF writer";
  return true;
}

} // namespace

CMFMXF10::CMFMXF10(uint32_t openArg) : CAMediaFile(openArg)
{
  // The open argument selects the variant: 214 gives sixteen channels and a larger header area,
  // 204 gives HDF, and any other value the eight-channel XDCAM form.
  const bool sixteen = openArg == 214;
  m_hdf = openArg == 204;
  m_maxAudioChannels = sixteen ? 16 : 8;
  // HDF: the header area ends at 2,118,144; it has no settings.
  m_headerEnd = m_hdf ? 0x205200 : sixteen ? 0x8000 : 0x4000;
  uint32_t rtin = 0;
  // A nonzero result means the value could not be read, so it is written back as 0 and saved,
  // which makes the setting visible in the configuration. This one is read before the HDF return
  // and applies to every variant.
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &rtin, 0) != 0) {
    rtin = 0;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "WriteRUZuvorFile", &rtin, 1);
    kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  }
  m_settings.writeRuZuvor = rtin != 0;
  if (m_hdf) return;
  static const char* const kKey = "Brantor\\PlugIns\\MXF";
  bool save = false;
  // Reads one setting, creating it as 0 when it is absent. It only marks that a save is due, so
  // four new settings cost one save after the last read.
  const auto read = [&](const char* name) {
    uint32_t v = 0;
    if (kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 0) != 0) {
      v = 0;
      kvCFGValueDword(KV_CFG_SHARED, kKey, name, &v, 1);
      save = true;
    }
    return v;
  };
  m_settings.timecodeInvert = read("TimecodeInvert");
  m_settings.limitMaxAudio = read("LimitMaxAudio");
  m_settings.updateLiveDurations = read("UpdateLiveDurations");
  m_settings.doNotAllowSeeks = read("DoNotAllowSeeks");
  if (save) kvCFGSave(KV_CFG_SHARED, nullptr, 0);
  // Eight channels at most, whatever the type; the header keeps its room.
  if (m_settings.limitMaxAudio) m_maxAudioChannels = 8;
}

// Completes a file still being made. The result of Close is lost here, so a caller that must know
// whether the file is whole has to call Close itself.
CMFMXF10::~CMFMXF10() { Close(); }

uint32_t CMFMXF10::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                        uint32_t flagsAndAttributes, uint32_t fileType)
{
  // Finish the file in progress before m_path and the session are reset; otherwise its footer and
  // final header would not be written.
  if (m_creating) Close();
  if (!name || !*name) return kFail;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kFail;
  // The base class is already open at this point, so a failed create has to be undone with
  // m_setClose before returning.
  if (!m_fCreateFile()) {
    m_setClose();
    return kFail;
  }
  m_path = name;
  // From here Write accepts records and SetFileInfo takes them for the new file. The MXF writer
  // does not exist yet; it waits for the first picture, whose data the layout depends on.
  m_creating = true;
  m_haveVideo = false;
  m_session.clear();
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", "MXF XDCam 4:2:2");
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut(m_hdf ? "\nkvx_mxf13(%s)  " : "\nkvx_mxf10(%s)  ", name);
  return 0;
}

uint32_t CMFMXF10::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  // Without a file being made, the base class handles the whole call.
  if (!m_creating) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  if (info) {
    CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
    // The numbers are read from m_info after the base call has taken the record, not from the
    // caller's own copy.
    const int32_t tc = xjqInfoNumber(&m_info, XJQID_TIMECODE);
    const int32_t type = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);
    // Zero is a valid start timecode and a negative number means none. Both leave m_startTimecode
    // at 0, so m_infoTimecode keeps them apart for the start choice in Write.
    m_startTimecode = tc > 0 ? tc : 0;
    m_infoTimecode = tc >= 0;
    // 23.976 (type 128) counts every frame: not drop-frame.
    m_dropFrame = type == 4 || type == 32;
    if (type > 0) m_timecodeType = uint32_t(type);
    // The ratio is packed with the width part in the high 16 bits and the height part in the low
    // 16: 0x00100009 becomes 16:9. A value with either half zero is ignored and the earlier aspect
    // stays, so no zero denominator reaches the header.
    const int32_t aspect = xjqInfoNumber(&m_info, XJQID_ASPECT_RATIO);
    if (aspect != 0 && aspect != -1 && (aspect & 0xFFFF) && (uint32_t(aspect) >> 16))
      m_aspect = {int32_t(uint32_t(aspect) >> 16), int32_t(aspect & 0xFFFF)};
  }
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (m_session.writer) return 0; // the layout stands once the file is made
  uint32_t result = 0;
  if (vid) {
    // The handler code wins; the bitmap header's compression counts only when the handler is zero.
    // Write picks the code by the same rule, and the two must agree, or a stream accepted here
    // would be laid out as the other kind.
    const uint32_t code = vid->fccHandler ? vid->fccHandler : vid->bmi.compression;
    if ((!fccIsMpeg(code) || fccIsIMX(code)) && !fccIsh264(code)) {
      // These codes carry their first character in the lowest byte, the reverse of the codes in
      // kCodecs, where it is in the highest.
      char text[5] = {char(code), char(code >> 8), char(code >> 16), char(code >> 24), 0};
      ErrOut("ERROR(kvx_MXF10): '%s': pictures of '%s' are no XDCAM HD422, EX or XAVC long-GOP stream (long-GOP "
             "MPEG-2 or H.264 only)\n",
             m_path.c_str(), text);
      result = kUnsupported;
    } else {
      m_vidInfo = *vid;
      m_videoMask = 1;
      m_haveVideo = true;
      if (m_settings.writeRuZuvor) m_session.rtin.open(m_path, *vid, 192, m_hdf ? "kvx_MXF13" : "kvx_MXF10");
    }
  }
  // Picture and sound are judged separately: a refused sound record still leaves an accepted
  // picture record in force, though the call returns kUnsupported.
  if (aud && aud->wfx.samplesPerSec) {
    if (aud->wfx.samplesPerSec != 48000) {
      ErrOut("ERROR(kvx_MXF10): '%s': XDCAM sound is 48 kHz, not %u Hz\n", m_path.c_str(), aud->wfx.samplesPerSec);
      result = kUnsupported;
    } else if (!mxfw::soundDepthCarried(aud->wfx.bitsPerSample)) {
      ErrOut("ERROR(kvx_MXF10): '%s': %u-bit sound is not carried (16, 20, 24 or 32 bits a sample, written as 24-bit)\n",
             m_path.c_str(), unsigned(aud->wfx.bitsPerSample));
      result = kUnsupported;
    } else {
      m_audInfo = *aud;
      // The file always has all its channels; those not written are silent.
      m_audInfo.wfx.channels = uint16_t(m_maxAudioChannels);
      m_audInfo.wfx.bitsPerSample = 24;
      // Samples travel in 32-bit containers although 24 bits are kept, hence four bytes a channel:
      // eight channels give a block of 32 bytes and 8 * 192000 = 1536000 bytes a second.
      m_audInfo.wfx.blockAlign = uint16_t(m_maxAudioChannels * 4);
      m_audInfo.wfx.avgBytesPerSec = m_maxAudioChannels * 192000;
      // One bit a channel, so 8 gives 0xFF and 16 gives 0xFFFF. The test for 32 avoids shifting a
      // 32-bit value by its full width, which C++ leaves undefined.
      m_audioMask = m_maxAudioChannels >= 32 ? 0xFFFFFFFFu : ((1u << m_maxAudioChannels) - 1);
    }
  }
  return result;
}

// Logs the reason and gives Write its error code. It does not set m_session.writeFailed, so a
// record refused here does not by itself stop the next one.
uint32_t CMFMXF10::failWrite(const char* what, const std::string& why)
{
  ErrOut("ERROR(kvx_MXF10): '%s': %s: %s\n", m_path.c_str(), what, why.c_str());
  return kWriteFailed;
}

uint32_t CMFMXF10::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED*)
{
  if (!m_creating) return kFail;
  // After a failure the session has recorded, every later record is refused at once, without
  // another log line.
  if (m_session.writeFailed) return kWriteFailed;
  if (!rec || !rec->data) return failWrite("MXF Write failure", "frame record without data");
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  std::string why;
  if (kind == MF_READ_VIDEO) {
    const uint32_t size = rec->length;
    if (!size) return 0; // nothing to write: the sound stays held
    if (size > rec->capacity) return failWrite("MXF Video Write failure", "frame record shorter than its length");
    // This block runs for the first picture only; once the session has a writer, the layout is
    // fixed.
    if (!m_session.writer) {
      if (!m_haveVideo) return failWrite("MXF Video Write failure", "no video record");
      mxfw::Mpeg2Picture first;
      mxfw::XdcamSetup s;
      const uint32_t width = uint32_t(m_vidInfo.bmi.width), height = uint32_t(std::abs(m_vidInfo.bmi.height));
      const bool interlaced = (m_vidInfo.pictureFlags & XJQVID_FRAMETYPE_FIELDS) != 0;
      const uint32_t code = m_vidInfo.fccHandler ? m_vidInfo.fccHandler : m_vidInfo.bmi.compression;
      if (fccIsh264(code)) {
        // For HDF the left side ends the test before any layout is tried, so `why` stays empty and
        // the fixed text is used. The MPEG-2 branch relies on the same: only a failed parse leaves
        // it empty. There the order matters too, since hdfLayout needs what xdcamLayout has filled
        // in.
        if (m_hdf || !mxfw::xavcLongGopLayout(width, height, m_vidInfo.rate, m_vidInfo.scale, interlaced, &s, &why))
          return failWrite("MXF Video Write failure", why.empty() ? "HDF pictures are MPEG-2" : why);
        s.h264Sets = mxfw::configurationSets(m_vidInfo);
      } else if (!mxfw::parseMpeg2Picture(rec->data, size, &first) ||
          !mxfw::xdcamLayout(first, width, height, m_vidInfo.rate, m_vidInfo.scale, interlaced, m_dataRate, &s, &why) ||
          (m_hdf && !hdfLayout(first, height, interlaced, &s, &why)))
        return failWrite("MXF Video Write failure", why.empty() ? "the first picture is no MPEG-2 picture" : why);
      s.headerEnd = m_headerEnd;
      s.channels = m_maxAudioChannels;
      s.aspect = m_aspect;
      s.dropFrame = m_dropFrame;
      s.timecodeType = m_timecodeType;
      // The packages' start timecodes: the first frame's VITC (LTC with
      // TimecodeInvert) for the material, the other for the source.
      const uint32_t none = 0xFFFFFFFFu, base = m_infoTimecode ? uint32_t(m_startTimecode) : none;
      const int64_t offset = m_offsetInTimecode ? 0 : m_startOffset;
      // Takes the frame's own timecode, else the one from the info record, else the frame number;
      // 0xFFFFFFFF marks a missing value in all three. The frame number gets the offset only while
      // the offset is not already counted in the timecodes.
      const auto start = [&](uint32_t t, int64_t off) -> int64_t {
        if (t != none) return int64_t(t) + off;
        if (base != none) return int64_t(base) + off;
        return frame == none ? 0 : int64_t(frame) + offset;
      };
      const bool invert = m_settings.timecodeInvert != 0;
      // With tc2 at 90000, a start offset of 50 not counted in the timecode and no inversion, the
      // material starts at 90050 while the first package is stamped 90000. If the offset is
      // counted, tc2 arrives as 90050 and the same two numbers result.
      s.startTimecode = start(invert ? rec->tc1 : rec->tc2, offset);
      s.startTimecodeSource = start(invert ? rec->tc2 : rec->tc1, invert ? offset : 0);
      // Kept as the base for later pictures that bring no timecode of their own.
      m_startTimecode = s.startTimecode;
      // Captions on the first picture give the file its ancillary track.
      s.anc = m_session.captions.start(*rec);
      s.liveDurations = m_settings.updateLiveDurations != 0;
      s.noSeeks = m_settings.doNotAllowSeeks != 0;
      // The setup must be complete by now, ancillary track included. The index tracks are added
      // only after the writer has started, so a failed start adds none.
      if (!m_session.start(m_path, s, &why)) return failWrite("unable to create the file", why);
      // A mono track for every channel of the file, after the picture's.
      m_session.rtin.addSoundTracks(m_maxAudioChannels, 1, 48000, m_vidInfo.scale, m_vidInfo.rate, 172);
      if (s.anc) m_session.rtin.addDataTrack(m_vidInfo.scale, m_vidInfo.rate, 192);
      m_session.rtin.setTimecodes(mxfw::RtinIndex::packedFor(m_info, m_vidInfo, m_timecodeType));
    }
    // The package's timecode: the frame's VITC, else its LTC (less the
    // start offset when it counts it), else the count from the start.
    int64_t timecode = m_startTimecode + int64_t(m_session.writer->frames());
    uint32_t userBits = 0;
    if (rec->tc2 != 0xFFFFFFFFu || rec->tc1 != 0xFFFFFFFFu) {
      // User bits come from the same source as the timecode. TimecodeInvert plays no part here; it
      // only swaps the two start timecodes.
      const bool vitc = rec->tc2 != 0xFFFFFFFFu;
      timecode = int64_t(vitc ? rec->tc2 : rec->tc1) - (m_offsetInTimecode ? m_startOffset : 0);
      userBits = vitc ? rec->ub2 : rec->ub1;
    }
    // Repeated for each picture because the offset may have been set before there was a writer.
    // The last value given before closing is the one that counts.
    m_session.writer->setSourceOrigin(m_startOffset);
    if (const char* what =
            m_session.picture(*rec, timecode, userBits, m_audioMask != 0, m_hdf ? "kvx_MXF13" : "kvx_MXF10", m_path, &why))
      return failWrite(what, why);
    return 0;
  }
  if (kind == MF_READ_AUDIO) {
    // No writer is required here: sound may arrive ahead of the first picture. A null result means
    // success, otherwise it names the failed step and `why` holds the detail.
    if (const char* what = m_session.sound(channelMask, count, *rec, m_maxAudioChannels, &why))
      return failWrite(what, why);
    return 0;
  }
  return failWrite("MXF Write failure", "unknown stream kind");
}

uint32_t CMFMXF10::SetMode(MEDIACMD* cmd)
{
  // Items 11 and 13 are offsets kept in this class. The command still goes on to the base class
  // afterwards, with the current value and the 0xC0 flags filled in.
  if (cmd && (cmd->item == 11 || cmd->item == 13) && (cmd->command == MCMD_GET_ITEM || cmd->command == MCMD_SET_ITEM)) {
    int32_t& v = cmd->item == 11 ? m_startOffset : m_secondOffset;
    if (cmd->command == MCMD_SET_ITEM) {
      v = cmd->value;
      // The flag on either item turns this on, and a later command without it does not turn it
      // off. It changes how Write computes timecodes, so it should be set before the first
      // picture.
      if (cmd->flags & 0x40000u) m_offsetInTimecode = true;
      // Passes the new offset on at once, so that one set after the last picture still reaches the
      // file when it is closed.
      if (m_session.writer && cmd->item == 11) m_session.writer->setSourceOrigin(m_startOffset);
    }
    cmd->value = v;
    cmd->flags |= 0xC0u;
  }
  return CAMediaFile::SetMode(cmd);
}

uint32_t CMFMXF10::Close()
{
  // The session goes first, as it still has the end of the file to write; the base class closes
  // after it whatever the outcome. A session failure takes precedence over the base class's
  // result.
  const bool whole = m_session.close(m_audioMask != 0, "kvx_MXF10", m_path);
  m_creating = false;
  const uint32_t closed = m_setClose();
  return whole ? closed : kWriteFailed;
}

uint32_t CMFMXF10::GetCodecs(uint32_t selector, uint32_t row, char* name, char* description, uint32_t* flags,
                             uint32_t* extra)
{
  // A caller can count rows up from 0 until kFail comes back. Output pointers may be null, in
  // which case that item is skipped.
  if (int32_t(selector) < 0 || row >= kCodecCount) return kFail;
  const CodecRow& c = kCodecs[row];
  if (name) strcpy(name, c.name);
  if (description) strcpy(description, c.description);
  if (flags) *flags = c.flags;
  if (extra) *extra = 0;
  return c.code;
}

uint32_t CMFMXF10::SetCodecOption(uint32_t selector, uint32_t codec, uint32_t option, uint32_t value,
                                  CODEC_DESCRIPTION* desc)
{
  // 1080-line and 720-line codes fix the picture size; the value given is
  // not used.
  static const uint32_t k1080[] = {0x78643562u, 0x78643563u, 0x78643564u, 0x78643565u, 0x78643566u,
                                   0x78647662u, 0x78647663u, 0x78647664u, 0x78647665u, 0x78647666u};
  static const uint32_t k720[] = {0x78617663u, 0x78643539u, 0x78643561u, 0x78647661u, 0x78647639u};
  const bool is1080 = std::find(std::begin(k1080), std::end(k1080), codec) != std::end(k1080);
  const bool is720 = std::find(std::begin(k720), std::end(k720), codec) != std::end(k720);
  // Setting the size also records it in m_vidInfo and returns it: code 0x78643561 with option 3
  // stores and returns a width of 1280, whatever value was passed. Option 4 returns 24 and stores
  // nothing. Other options, and codes in neither list, go to the base class.
  if (is1080 || is720) {
    if (option == 2) return m_vidInfo.bmi.height = is1080 ? 1080 : 720, uint32_t(m_vidInfo.bmi.height);
    if (option == 3) return m_vidInfo.bmi.width = is1080 ? 1920 : 1280, uint32_t(m_vidInfo.bmi.width);
    if (option == 4) return 24;
  }
  return CAMediaFile::SetCodecOption(selector, codec, option, value, desc);
}
