/*
 * Writes a digital package from a stream of JPEG 2000 pictures and PCM sound: one MXF file for the
 * pictures, one for any sound, and the XML documents that name them. The calls run Open,
 * SetFileInfo, Write for the frames and samples, then Close. Open only works out the paths; the
 * track files are made at the first picture, and sound that came earlier waits in m_interleave
 * until then. A failed track write sets m_failed, which stops further writing and keeps the
 * documents from being made. Close finishes the tracks, digests them and writes the documents from
 * what the tracks and m_info hold by then.
 */
#include "packagewriter.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "kvcfg.h"
#include "kvfcc.h"
#include "kvguidtext.h"
#include "kvlog.h"
#include "kvmem.h"
#include "mxfurn.h"

namespace {

// Open refuses with the first code and SetFileInfo with the third; the second covers Write and a
// Close that cannot complete the package. Success is 0.
constexpr uint32_t kOpenFailed = 0xE8023026u;
constexpr uint32_t kWriteFailed = 0xE802300Fu;
constexpr uint32_t kUnsupported = 0xE8024001u;
} // namespace

// Maps an exact rate to the whole number of pictures a second it is counted in: 24000/1001 is
// 23.976 and gives 24, 30000/1001 gives 30, 60000/1001 gives 60. A rate outside the bands loses
// its fraction. scale must not be zero, which SetFileInfo checks before calling.
uint32_t packageNominalRate(uint32_t rate, uint32_t scale)
{
  const double x = double(rate) / double(scale);
  if (x >= 23 && x < 25) return 24;
  if (x >= 25 && x < 29) return 25;
  if (x >= 29 && x < 31) return 30;
  if (x >= 50 && x < 55) return 50;
  if (x >= 59 && x < 61) return 60;
  return uint32_t(x);
}

namespace {

// The material number of a GUID text, when there is one.
void materialFromText(const char* text, mxfUMID* umid)
{
  // Only octets 16 to 31 are replaced, so the label in the first half of the UMID stays. With no
  // text, or text that is no GUID, the UMID keeps the number it came with; callers therefore fill
  // it with a new one first.
  uint8_t guid[16];
  if (text && *text && strGetGUID(text, guid) == 0) memcpy(umid->octet + 16, guid, 16);
}

} // namespace

CMFPackageWriter::CMFPackageWriter(uint32_t openArg, const Profile& profile) : CAMediaFile(openArg), m_profile(profile) {}

CMFPackageWriter::~CMFPackageWriter() = default;

std::string CMFPackageWriter::infoText(int id) const
{
  // An id out of range and a text that was never set both give an empty string, so callers need
  // one test to choose a fallback.
  const char* t = (id >= 0 && id < XJQINFO_TEXT_COUNT) ? m_info.text[id] : nullptr;
  return t ? t : "";
}

// m_now is set in createTracks, so this has a meaning only once the track files exist. Tracks and
// documents thus carry the same moment.
std::string CMFPackageWriter::issueDate() const
{
  return mxfpkg::issueDateText(m_now.year, m_now.month, m_now.day, m_now.hour, m_now.min, m_now.sec);
}

// Each call makes a new identifier, so the playlist and its asset entry have to use the urn of one
// and the same call. Empty texts fall back to the file's root name, or to a fixed name for the
// creator.
mxfpkg::PlaylistTexts CMFPackageWriter::playlistTexts(const char* fallbackKind) const
{
  const std::string comments = infoText(13), artist = infoText(25), title = infoText(8);
  mxfpkg::PlaylistTexts t;
  t.urn = mxfpkg::newUrn();
  t.annotation = comments.empty() ? m_root : comments;
  t.issueDate = issueDate();
  t.creator = artist.empty() ? "Lumrix" : artist;
  t.title = title.empty() ? m_root : title;
  t.kind = mxfpkg::contentKind(infoText(10), fallbackKind);
  return t;
}

// Call this once the playlist is complete on disk: the digest is taken from the file, and a later
// change to it would no longer match.
bool CMFPackageWriter::playlistAsset(const std::string& path, const std::string& urn, mxfpkg::PackageAsset* playlist,
                                     std::string* why) const
{
  *playlist = {fileName(path), urn, "text/xml", {}};
  return mxfpkg::digest_file(path, &playlist->digest, why);
}

std::string CMFPackageWriter::urnOf(const mxfUMID& u)
{
  char b[kUrnUuidSize];
  format_urn_uuid(b, u.octet);
  return b;
}

// Logs and hands the code back without changing any state, so after a refused record the caller
// can still send a correct one. Failures that leave a track file in doubt go through failWrite.
uint32_t CMFPackageWriter::fail(uint32_t code, const std::string& why)
{
  ErrOut("ERROR(%s): '%s': %s\n", m_profile.tag, m_path.c_str(), why.c_str());
  return code;
}

// From here on Write refuses every record, and Close still finishes the track files but writes no
// documents. The reserve is let go at once so that its room is there for finishing them.
uint32_t CMFPackageWriter::failWrite(const std::string& why)
{
  m_failed = true;
  m_reserve.release();
  return fail(kWriteFailed, why);
}

uint32_t CMFPackageWriter::Open(const char* name, uint32_t access, uint32_t shareMode, void* security, uint32_t creation,
                        uint32_t flagsAndAttributes, uint32_t fileType)
{
  // A package still being written is completed before its paths and flags are overwritten.
  if (m_creating) Close();
  if (!name || !*name) return kOpenFailed;
  if (m_setOpen(name, access, shareMode, security, creation, flagsAndAttributes, fileType) != 0) return kOpenFailed;
  // m_setOpen has succeeded by now, so m_setClose has to undo it before the refusal.
  if (!m_fCreateFile()) {
    ErrOut("ERROR(%s): '%s': this plug-in only writes %s packages\n", m_profile.tag, name, m_profile.kind);
    m_setClose();
    return 0xFFFFFFFFu;
  }
  // With D:\out\reel.1.mxf, m_path becomes D:/out/reel.1.mxf, m_folder D:/out/, m_root reel.1 and
  // m_soundPath D:/out/reel.1_a.mxf. The dot is looked for in the file name alone, so one in a
  // folder name does not cut the path.
  m_path = name;
  for (char& c : m_path)
    if (c == '\\') c = '/';
  const size_t slash = m_path.find_last_of('/');
  m_folder = slash == std::string::npos ? std::string() : m_path.substr(0, slash + 1);
  const std::string file = m_path.substr(m_folder.size());
  const size_t dot = file.find_last_of('.');
  m_root = dot == std::string::npos ? file : file.substr(0, dot);
  m_soundPath = m_folder + m_root + "_a.mxf";
  m_creating = true;
  m_failed = m_pictureSet = m_soundSet = false;
  m_nextFrame = 0;
  snprintf(m_sysInfo.typeName, sizeof m_sysInfo.typeName, "%s", m_profile.typeName);
  uint32_t show = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 0) != 0) {
    show = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\Advanced", "ShowFilePlugin", &show, 1);
  }
  if (show) ErrOut("\n%s(%s)  ", m_profile.tag, m_path.c_str());
  return 0;
}

uint32_t CMFPackageWriter::SetFileInfo(uint32_t channel, XJQSYSTEM* sys, XJQVIDEO* vid, XJQAUDIO* aud, XJQINFO* info)
{
  if (!m_creating) return CAMediaFile::SetFileInfo(channel, sys, vid, aud, info);
  // Passed on even when the tracks are open, because the document texts are read from m_info at
  // Close. The identifiers in texts 82 and 5 are read at the first picture, so they must be set
  // before it.
  if (info) CAMediaFile::SetFileInfo(0xFFFFFFFFu, nullptr, nullptr, nullptr, info);
  if (sys) CAMediaFile::SetFileInfo(channel, sys, nullptr, nullptr, nullptr);
  if (m_picture.isOpen()) return 0; // the layout stands once the files are made
  if (vid) {
    if (!vid->rate || !vid->scale) return fail(kUnsupported, "the pictures have no rate");
    m_rate = vid->rate;
    m_scale = vid->scale;
    m_nominal = packageNominalRate(m_rate, m_scale);
    // Starts from the defaults so that nothing of an earlier set-up call remains.
    m_pictureSetup = mxfpkg::TrackSetup();
    std::string why;
    if (!setupPicture(*vid, &m_pictureSetup, &why)) return fail(kUnsupported, why);
    if (!m_pictureSetup.width || !m_pictureSetup.height) return fail(kUnsupported, "the pictures have no size");
    m_vidInfo = *vid;
    m_videoMask = 1;
    m_pictureSet = true;
  }
  if (aud && aud->wfx.channels) {
    if (aud->wfx.samplesPerSec != 48000)
      return fail(kUnsupported, std::string(m_profile.kind) + " sound is 48 kHz, not " +
                                    std::to_string(aud->wfx.samplesPerSec) + " Hz");
    if (aud->wfx.channels > kChannels)
      return fail(kUnsupported, std::string("the ") + m_profile.kind +
                                    " sound track file holds 6 channels, the source has " +
                                    std::to_string(aud->wfx.channels));
    // The source may have fewer channels than the track: the interleaver is told both counts.
    m_interleave.reset(kChannels, aud->wfx.channels);
    m_audInfo = *aud;
    m_audInfo.wfx.channels = kChannels;
    m_audInfo.wfx.bitsPerSample = 24;
    m_audInfo.wfx.blockAlign = kChannels * 4;
    m_audInfo.wfx.avgBytesPerSec = m_audInfo.wfx.blockAlign * 48000;
    // One bit for each source channel: stereo gives (1 << 2) - 1 = 3. The limit on channels above
    // keeps the shift in range.
    m_audioMask = (1u << aud->wfx.channels) - 1;
    m_soundSet = true;
  }
  return 0;
}

// Makes the track files from the set-ups, with the first picture's record as a source for the
// start timecode. Both files share one material package, timecode and time stamp, but each has its
// own file package identifier.
bool CMFPackageWriter::createTracks(const DFRAME& rec, std::string* why)
{
  mxf_get_timestamp_now(&m_now);
  const mxfUMID material = mxfpkg::newUmid();
  mxfUMID material2 = material;
  materialFromText(m_info.text[82], &material2);
  int64_t tc = xjqInfoNumber(&m_info, XJQID_TIMECODE);
  // A timecode in the info wins; otherwise the first picture's is taken, and 0 when that is
  // 0xFFFFFFFF.
  if (tc < 0) tc = rec.tc1 != 0xFFFFFFFFu ? rec.tc1 : 0;
  const int32_t tcType = xjqInfoNumber(&m_info, XJQID_TIMECODE_TYPE);

  mxfpkg::TrackSetup& p = m_pictureSetup;
  p.now = m_now;
  p.timecodeRate = p.editRate;
  p.materialPackage = material2;
  p.filePackage = mxfpkg::newUmid();
  materialFromText(m_info.text[5], &p.filePackage);
  p.startTimecode = tc;
  p.dropFrame = tcType == 4 || tcType == 32;
  if (!m_picture.open(m_path, p, why)) return false;
  // The info text now owns a copy of the path as the writer uses it, with forward slashes. If the
  // allocation fails the text is null, which infoText reads as empty.
  KVFree(m_info.text[1]);
  m_info.text[1] = static_cast<char*>(KVAlloc(m_path.size() + 1));
  if (m_info.text[1]) memcpy(m_info.text[1], m_path.c_str(), m_path.size() + 1);

  mxfpkg::TrackSetup s;
  s.picture = false;
  s.now = m_now;
  s.materialPackage = material2;
  s.filePackage = mxfpkg::newUmid();
  s.timecodeRate = p.editRate; // the timecode counts the pictures
  setupSound(&s);
  // Set after setupSound, so these values stand whatever that call put there.
  s.startTimecode = p.startTimecode;
  s.dropFrame = p.dropFrame;
  s.channels = kChannels;
  m_soundSetup = s;
  // A package without sound has no sound track file.
  if (m_soundSet && !m_sound.open(m_soundPath, s, why)) return false;
  constexpr uint64_t kPerFile = 128 * 1024;
  std::string reserveWhy;
  // Holds 128 KiB for each track file, so 256 KiB with sound. Failing to get it is only a warning,
  // since writing can go on without it.
  if (!m_reserve.hold(m_folder + "." + m_root + ".reserve", kPerFile * (m_soundSet ? 2 : 1), &reserveWhy))
    ErrOut("WARNING(%s): '%s': no room kept aside for completing the track files (%s): a full disk may cut them\n",
           m_profile.tag, m_path.c_str(), reserveWhy.c_str());
  return true;
}

// Moves what the interleaver has ready into the sound file; all is true only when the package is
// being completed. While no sound file is open it takes nothing out and answers true, which keeps
// early samples waiting.
bool CMFPackageWriter::flushSound(bool all, std::string* why)
{
  if (!m_sound.isOpen()) return true;
  const std::vector<uint8_t> bytes = m_interleave.take(all);
  return bytes.empty() || m_sound.writeSound(bytes.data(), uint32_t(bytes.size()), why);
}

uint32_t CMFPackageWriter::Write(uint32_t frame, uint32_t count, uint32_t channelMask, uint32_t type, DFRAME* rec,
                         KV_OVERLAPPED*)
{
  if (!m_creating) return kWriteFailed;
  const uint32_t kind = type & MF_READ_TYPE_MASK;
  // A null record asks for a buffer size instead of writing: 1998x1080 pictures answer 8631360
  // bytes.
  if (!rec) return kind == MF_READ_VIDEO ? m_pictureSetup.width * m_pictureSetup.height * 4 : 0;
  if (m_failed) return kWriteFailed;
  if (!rec->data || rec->length > rec->capacity)
    return fail(kWriteFailed, "frame record without data or longer than its buffer");
  std::string why;
  if (kind == MF_READ_AUDIO) {
    if (!m_soundSet) return fail(kWriteFailed, "sound written without a sound set-up");
    uint32_t n = 0;
    // Clears the lowest set bit each round, so n ends as the number of channels in the mask.
    for (uint32_t m = channelMask; m; m &= m - 1) ++n;
    if (!count || !n) return 0;
    // Finds the bytes of one sample: 11520 bytes for 1920 samples of 2 channels give 3.
    // Multiplying back below catches a length that does not divide evenly. The product is taken in
    // 64 bits because count times n can exceed 32.
    const uint32_t bytes = uint32_t(rec->length / (uint64_t(count) * n));
    const uint64_t position = frame == MF_FRAME_CONTINUE ? m_interleave.position() : frame;
    if (uint64_t(bytes) * count * n != rec->length || !m_interleave.add(position, count, channelMask, rec->data, bytes, &why))
      return fail(kWriteFailed, "MXF Audio Write failure: " +
                                    (why.empty() ? std::to_string(rec->length) + " bytes for " + std::to_string(count) +
                                                       " samples of " + std::to_string(n) + " channels"
                                                 : why));
    if (!flushSound(false, &why)) return failWrite("MXF Audio Write failure: " + why);
    return 0;
  }
  if (kind != MF_READ_VIDEO) return 0;
  if (!m_pictureSet) return fail(kWriteFailed, "MXF Video Write failure: no picture set-up");
  // Only the next frame in turn is accepted. m_nextFrame moves on after a successful write, so a
  // refused picture can be sent again under the same number.
  const uint32_t f = frame == MF_FRAME_CONTINUE ? m_nextFrame : frame;
  if (f != m_nextFrame)
    return fail(kWriteFailed, "MXF Video Write failure: frame " + std::to_string(f) + " after frame " +
                                  std::to_string(m_nextFrame) + " (pictures go in order)");
  if (!rec->length) return fail(kWriteFailed, "MXF Video Write failure: an empty picture");
  uint32_t at = 0, length = 0;
  if (!mxfpkg::jpeg2000Codestream(rec->data, rec->length, &at, &length))
    return fail(kWriteFailed, "MXF Video Write failure: frame " + std::to_string(f) + " holds no JPEG 2000 codestream");
  const uint8_t* codestream = rec->data + at;
  if (!m_picture.isOpen()) {
    mxfpkg::J2kSiz siz;
    if (!mxfpkg::jpeg2000Siz(codestream, length, &siz))
      return fail(kWriteFailed, "MXF Video Write failure: the first picture is no JPEG 2000 codestream");
    // checkCodestream gets the set-up by pointer and may alter it, so it has to run before the
    // size comparison and before createTracks copies the set-up into the file.
    if (!checkCodestream(siz, &m_pictureSetup, &why)) return fail(kWriteFailed, "MXF Video Write failure: " + why);
    // Each codestream holds the stored lines: a frame's, or a field's.
    if (siz.width != m_pictureSetup.width || siz.height != m_pictureSetup.height)
      return fail(kWriteFailed, "MXF Video Write failure: a picture of " + std::to_string(siz.width) + "x" +
                                    std::to_string(siz.height) + " in a package of " +
                                    std::to_string(m_pictureSetup.width) + "x" + std::to_string(m_pictureSetup.height));
    if (!createTracks(*rec, &why)) return failWrite("unable to create the track files: " + why);
    // Sends the sound that arrived before this picture, now that there is a file for it.
    if (!flushSound(false, &why)) return failWrite("MXF Audio Write failure: " + why);
  }
  if (!m_picture.writePicture(codestream, length, &why)) return failWrite("MXF Video Write failure: " + why);
  rec->frameNumber = f;
  m_nextFrame = f + 1;
  m_vidInfo.length = m_nextFrame;
  m_sysInfo.totalFrames = m_nextFrame;
  return 0;
}

// Track files finished, then each digested once; the playlist, the packing
// list (which digests the playlist), the asset map and the volume index.
// A track file that cannot be finished or read fails the package: no
// document names it.
bool CMFPackageWriter::completePackage(std::string* why)
{
  // Released first, because closing the tracks writes their last index and footer and may need
  // this room on a full disk.
  m_reserve.release();
  const int64_t frames = int64_t(m_picture.frames());
  bool ok = m_failed || flushSound(true, why);
  std::string closeWhy;
  // Both tracks are closed even when an earlier step failed, so neither is left unfinished. The
  // sound gets the picture count too, as its timecode track runs as long as the pictures. A
  // picture failure replaces any earlier reason; a sound failure is reported only if nothing
  // failed before it.
  if (!m_picture.close(frames, &closeWhy)) {
    ok = false;
    *why = "finishing " + m_path + ": " + closeWhy;
  }
  closeWhy.clear();
  if (m_sound.isOpen() && !m_sound.close(frames, &closeWhy)) {
    if (ok) *why = "finishing " + m_soundPath + ": " + closeWhy;
    ok = false;
  }
  if (!ok || m_failed) {
    if (why->empty()) *why = "a track file write failed";
    return false;
  }

  // The digests need the finished files, so no step from here on may change a track. The asset
  // identifiers come from the same UMIDs that were written into the tracks.
  mxfpkg::PackageAsset picture{fileName(m_path), urnOf(m_pictureSetup.filePackage), "application/mxf", {}};
  mxfpkg::PackageAsset sound{fileName(m_soundPath), urnOf(m_soundSetup.filePackage), "application/mxf", {}};
  if (!mxfpkg::digest_file(m_path, &picture.digest, why)) return false;
  if (m_soundSet && !mxfpkg::digest_file(m_soundPath, &sound.digest, why)) return false;
  mxfpkg::PackageAsset playlist;
  if (!writePlaylist(picture, m_soundSet ? &sound : nullptr, &playlist, why)) return false;
  std::vector<mxfpkg::PackageAsset> assets = {picture};
  if (m_soundSet) assets.push_back(sound);
  assets.push_back(playlist);

  const std::string owner = infoText(15), artist = infoText(25);
  mxfpkg::PackageTexts texts;
  texts.issueDate = issueDate();
  texts.issuer = owner.empty() ? "Lumrix" : owner;
  texts.creator = artist.empty() ? "Lumrix" : artist;
  texts.annotation = fileName(m_path);
  const std::string pklPath = m_folder + m_root + "_pkl.XML";
  mxfpkg::PackageAsset pkl{fileName(pklPath), mxfpkg::newUrn(), "text/xml", {}};
  if (!mxfpkg::write_pkl(pklPath, pkl.urn, texts, assets, why)) return false;
  // The asset map takes the packing list as an asset of its own, so the list must be written and
  // digested before the map.
  if (!mxfpkg::digest_file(pklPath, &pkl.digest, why)) return false;
  if (!mxfpkg::write_assetmap(m_folder + m_profile.assetMapName, mxfpkg::newUrn(), texts, pkl, assets, why))
    return false;
  return mxfpkg::write_volindex(m_folder + m_profile.volumeIndexName, why);
}

uint32_t CMFPackageWriter::Close()
{
  uint32_t result = 0;
  // An open picture track means there is a package to complete. Sound set up without any picture
  // set-up is an error, since the sound track is only made along with the picture track.
  if (m_creating && m_picture.isOpen()) {
    std::string why;
    if (!completePackage(&why)) result = fail(kWriteFailed, "the package is not complete: " + why);
  } else if (m_creating && m_soundSet && !m_pictureSet) {
    result = fail(kWriteFailed, std::string("a ") + m_profile.kind + " package needs pictures");
  }
  m_creating = false;
  // Covers the ways here that do not pass through completePackage.
  m_reserve.release();
  const uint32_t closed = m_setClose();
  // A package failure takes precedence over the answer of m_setClose, which is called in either
  // case.
  return result ? result : closed;
}
