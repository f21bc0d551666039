// The plug-in's settings, the languages of sound tracks (read from a movie
// into the audio records, given to the tracks of a written one) and the
// movie's texts.
#include <string.h>

#include "kvcfg.h"
#include "kvlang.h"
#include "kvlog.h"
#include "kvmem.h"
#include "mov2Class.h"

namespace {

constexpr const char* kAdvanced = "Brantor\\Advanced";
constexpr const char* kPlugin = "Brantor\\PlugIns\\QTMovie";

// A setting; one the store does not hold is written back with its default.
uint32_t setting(const char* root, const char* name, uint32_t value)
{
  const uint32_t given = value;
  if (kvCFGValueDword(KV_CFG_SHARED, root, name, &value, 0) != 0) {
    value = given;
    kvCFGValueDword(KV_CFG_SHARED, root, name, &value, 1);
  }
  return value;
}

// The IndieCam codes a 'v210' track may be reported as (record codes, the
// first character lowest: IC12, IC2K, ICPV, IC2X).
bool indieCamCode(uint32_t code)
{
  return code == 0x32314349u || code == 0x4B324349u || code == 0x56504349u || code == 0x58324349u;
}

} // namespace

void CMFmov2::readConstructorSettings()
{
  m_writeRuZuvor = setting(kAdvanced, "WriteRUZuvorFile", 0);
  m_failOnNoLanguage = int32_t(setting(kAdvanced, "DiscoveryFailOnNoLanguage", 0));
  m_firstAudioLanguage = setting(kPlugin, "FirstAudioLanguage", 0);
  m_allAudioLanguage = setting(kPlugin, "AllAudioLanguage", 0);
}

void CMFmov2::readOpenSettings()
{
  m_enableAudioReadCache = int32_t(setting(kPlugin, "EnableAudioReadCache", 1));
  const uint32_t code = setting(kPlugin, "IndieCamV210", 0x76323130u);
  m_indieCamCode = indieCamCode(code) ? code : 0x30313276u;
  m_useCachedTimecode = setting(kPlugin, "UseCachedTimecode", 0) ? 1 : 0;
  m_showFilePlugin = int32_t(setting(kAdvanced, "ShowFilePlugin", 1));
  // The writing settings, read on every open so that the store lists them
  // all with their defaults (a created movie reads them again).
  m_blockSetting = setting(kPlugin, "BlockAudioTracks", 0) != 0;
  m_monoAudioTracks = int32_t(setting(kPlugin, "MonoAudioTracks", 0));
  m_allowMultiTrackAudio = setting(kPlugin, "AllowMultiTrackAudio", 1) != 0;
  m_sdAspectRatio = int32_t(setting(kPlugin, "SDAspectRatio", 0));
  m_disableTimecode = int32_t(setting(kPlugin, "DisableTimecode", 0));
  m_disableCC = setting(kPlugin, "DisableCC", 0) != 0;
  m_languageFailed = false;
}

// The language of audio stream `stream` (container track `track`) into its
// holder and, for the first stream, the audio record. With
// DiscoveryFailOnNoLanguage a track without a language of its own (none,
// "und", or the QuickTime default English) fails the open, as does a first
// track of other than one or two channels: the open still runs to its end
// and then answers the failure.
void CMFmov2::takeLanguage(size_t stream, int track)
{
  char text[64] = {};
  if (kvquicktime_get_audio_language(m_movie, track, text) != 1) text[0] = 0;
  text[sizeof text - 1] = 0;
  const uint16_t id = kvOSLangStrToID(text);
  if (tagMFSTREAMHOLDER* h = m_streams[MF_AUDIO_STREAM_BASE + stream]) h->format.audio.language = id;
  if (stream == 0) m_audInfo.language = id;
  if (!m_failOnNoLanguage) return;
  if (!id || strncmp(text, "eng", 3) == 0) {
    ErrOut("ERROR:  <%s> does not include a language, and DiscoveryFailOnNoLanguage is enabled\n", fileName());
    m_languageFailed = true;
  }
  const int first = m_audio.empty() ? 0 : kvquicktime_track_channels(m_movie, m_audio[0].track);
  if (stream == 0 && first != 1 && first != 2) {
    ErrOut("ERROR:  <%s> has too many channels, unable to determine proper channel language\n", fileName());
    m_languageFailed = true;
  }
}

// A written sound track's language: the record's own, else for the first
// track FirstAudioLanguage (AllAudioLanguage when that is 0), for the others
// AllAudioLanguage.
void CMFmov2::setWrittenLanguage(int track, uint16_t given)
{
  uint32_t id = given;
  if (!id) id = track == 0 && m_firstAudioLanguage ? m_firstAudioLanguage : m_allAudioLanguage;
  char text[64];
  if (id && kvOSLangIDToStr(id, text, sizeof text)) kvquicktime_set_audio_language(m_movie, track, text);
}

// The movie's user-data texts into the information record (album, artist,
// genre, track, comment, information, author); the information text also
// under id 82.
void CMFmov2::readMetadataTexts()
{
  static const struct {
    int id;
    int text;
  } kTexts[] = {{24, KVQT_UDTA_ALBUM}, {25, KVQT_UDTA_ARTIST}, {34, KVQT_UDTA_GENRE}, {46, KVQT_UDTA_TRACK},
                {13, KVQT_UDTA_COMMENT}, {36, KVQT_UDTA_INFO},   {82, KVQT_UDTA_INFO},  {21, KVQT_UDTA_AUTHOR}};
  if (!m_movie) return;
  const kvquicktime_user_data_t& udta = m_movie->moov.udta;
  for (const auto& t : kTexts) {
    const char* text = udta.text[t.text];
    if (!text || !*text) continue;
    const size_t n = strnlen(text, 4095);
    char* copy = static_cast<char*>(KVAlloc(n + 1));
    if (!copy) continue;
    memcpy(copy, text, n);
    copy[n] = 0;
    KVFree(m_info.text[t.id]);
    m_info.text[t.id] = copy;
  }
}
