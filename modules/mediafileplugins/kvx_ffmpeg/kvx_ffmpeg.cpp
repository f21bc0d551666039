// Entries of the FFmpeg bridge plug-in. Its ranks leave every name another
// plug-in claims to that plug-in first; "*.*" at rank 1 takes what all of
// them refuse.
#include <string.h>
#include <strings.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ffmpegClass.h"
#include "kvconfigkeys.h"
#include "kvutil.h"

namespace {

#define WEB(s) s " (https://ffmpeg.org)"
constexpr uint32_t R(uint32_t rank) { return rank << 24; }

const FILETYPEINFO g_fileTypes[] = {
  {84, 0, "*.ts;*.mpg;*.mpeg;*.mts;*.m2t;*.m2ts;*.mpg;*.mpeg;*.ps;*.m2p;*.vob;*.saf;*.m2v;*.mpv",
   "mpg - FFMPEG 1/2 Reader/Writer", WEB("mpg - FFMPEG 1/2 Reader/Writer"), 0x10500063u, R(210), {0}},
  {85, 0, "*.m1a;*.m2a", "m1/2a - FFMpeg MPEG Audio L1/2 Reader/Writer", WEB("m1/2a - FFMpeg MPEG Audio L1/2 Reader/Writer"),
   0x10500041u, R(10), {0}},
  {86, 0, "*.mp4;*.m4v", "mp4 - FFMpeg MPEG-4 Raw Reader/Writer", WEB("mp4 - FFMpeg MPEG-4 Raw Reader/Writer"), 0x10500063u,
   R(230), {0}},
  {86, 0, "*.mov;*.trec;*.dv;*.dif", "mov - FFMpeg MOV Raw Reader/Writer", WEB("mov - FFMpeg MOV Raw Reader/Writer"),
   0x10500063u, R(90), {0}},
  {86, 0, "*.ismv;*.isma;*.dvr-ms", "ismv - Microsoft smooth streaming", "ismv - Microsoft smooth streaming", 0x10500063u,
   R(230), {0}},
  {120, 0, "*.261;*.hevc", "261 - FFMpeg h261 Reader/Writer", WEB("261 - FFMpeg h261 Reader/Writer"), 0x10500021u, R(10), {0}},
  {121, 0, "*.263", "263 - FFMpeg h263 Reader/Writer", WEB("263 - FFMpeg h263 Reader/Writer"), 0x10500021u, R(10), {0}},
  {122, 0, "*.264;*.h264", "264 - FFMpeg h264 Reader", WEB("264 - FFMpeg h264 Reader"), 0x10500021u, R(10), {0}},
  {203, 0, "*.hevc;*.hm10;*.265;*.h265;*.es", "265 - FFMpeg HEVC/h265 Reader", WEB("265 - FFMpeg HEVC/h265 Reader"),
   0x10500023u, R(10), {0}},
  {87, 0, "*.asf;*.wmv", "asf/wmv - Windows Media Advanced Stream Format",
   "asf/wmv - Windows Media Advanced Stream Format (multi platform)", 0x10500061u, R(10), {0}},
  {80, 0, "*.mp1;*.mp2;*.mp3;*.mis;*.wma", "mpA - FFMpeg MPEG audio", WEB("mpA - FFMpeg MPEG audio"), 0x10000041u, R(10), {0}},
  {88, 0, "*.avi;*.divx", "avi - FFMpeg AVI Format", WEB("avi - FFMpeg AVI Format"), 0x10500061u, R(10), {0}},
  {89, 0, "*.rm;*.ram", "rm - RealMedia/RealVideo Format", "rm - RealMedia/RealVideo Format (buffering)", 0x10500061u,
   R(10), {0}},
  {91, 0, "*.swf;", "swf - Shockwave Video/Audio Format", "swf - Shockwave Video/Audio Format", 0x10500061u, R(10), {0}},
  {95, 0, "*.*;", "yuvout - FFMpeg catch all", "yuvout - FFMpeg catch all", 0x10500061u, R(1), {0}},
  {137, 0, "*.flv;", "flv - Flash Video/Audio Format", "flv - Flash Video/Audio Format", 0x10500061u, R(10), {0}},
  {92, 0, "*.pgm;*.ppm", "pgm/ppm - PGM and PPM Still Formats", "pgm/ppm - PGM and PPM Still Formats", 0x10500021u, R(10),
   {0}},
  {93, 0, "*.pgm", "pgm-yuv - PGM YUV Still Format", "pgm-yuv - PGM YUV Still Format", 0x10500021u, R(10), {0}},
  {73, 0, "*.mxf", "mxf - FFMpeg MXF Format", WEB("mxf - FFMpeg MXF Format"), 0x10500061u, R(10), {0}},
  {96, 0, "*.gif", "gif - Animated GIF (no LZW)", WEB("gif - Animated GIF (no LZW) Format"), 0x10500021u, R(10), {0}},
  {129, 0, "*.ogg;*.ogv;*.ogm", "ogg - Ogg Vorbis audio format", WEB("ogg - FFMpeg Format"), 0x10500063u, R(10), {0}},
  {187, 0, "*.mkv;*.mka;*.mks;*.mk3d", "mkv - Matroska Audio/Video Format", "mkv - Matroska Audio/Video Format", 0x10500023u,
   R(250), {0}},
  {188, 0, "*.webm;*.vp8;*.webp", "webm - WebM (Google/VP8) Audio/Video Format", "webm - WebM (Google/VP8) Audio/Video Format",
   0x10500023u, R(10), {0}},
  {193, 0, "*.3gp;.3g2", "3gp - 3GP Audio/Video Format", "3gp - 3GP Audio/Video Format", 0x10500023u, R(210), {0}},
  {194, 0, "*.flic;*.flc;*.fli", "flic - Autodesk Animator format", "flic - Autodesk Animator format", 0x10500021u, R(210),
   {0}},
  {28, 0, "*.avs", "avs - Advanced Video Standard", "avs - Advanced Video Standard", 0x10500021u, R(210), {0}},
  {72, 0, "*.gxf", "gxf - SMPTE 360 Interchange Format",
   "gxf - SMPTE 360 Interchange Format (Grass Valley) ISO/IEC 13818-2 (MPEG-2)", 0x10500061u, R(10), {0}},
};

bool has(const char* s, const char* part) { return strstr(s, part) != nullptr; }

// Whether FFmpeg reads the file and this plug-in should take it: MPEG
// video in MP4, transport streams with pictures the MPEG stream plug-in
// carries captions of, and program streams of more than one stream are
// left to the other plug-ins.
// Whether libavformat has a protocol, for writing or reading, named by
// the scheme of `url` ("scheme://...").
bool knownProtocol(const char* url, bool output)
{
  const char* sep = strstr(url, "://");
  if (!sep || sep == url) return false;
  const std::string scheme(url, size_t(sep - url));
  void* at = nullptr;
  while (const char* name = avio_enum_protocols(&at, output ? 1 : 0))
    if (strcasecmp(name, scheme.c_str()) == 0) return true;
  return false;
}

uint32_t ProbeFile(const char* path, uint32_t flags)
{
  // A network name whose protocol FFmpeg lacks is refused here, so that its
  // open fails at once rather than at the first write.
  if (path && strstr(path, "://"))
    return knownProtocol(path, (flags & MF_CHECK_CREATE) != 0) ? MF_CHECK_TAKE : MF_CHECK_REFUSE;
  if (!path || !*path || (flags & MF_CHECK_CREATE)) return MF_CHECK_TAKE;
  AVFormatContext* fmt = nullptr;
  AVDictionary* o = nullptr;
  av_dict_set(&o, "protocol_whitelist", "file", 0);
  const int r = avformat_open_input(&fmt, path, nullptr, &o);
  av_dict_free(&o);
  if (r < 0) return uint32_t(r);
  uint32_t answer = MF_CHECK_TAKE;
  if (avformat_find_stream_info(fmt, nullptr) < 0) answer = MF_CHECK_REFUSE;
  uint32_t captions = 1;
  if (kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_iStream", "TSHasClosedCaptions", &captions, 0) != 0) {
    captions = 1;
    kvCFGValueDword(KV_CFG_SHARED, "Brantor\\PlugIns\\kvx_iStream", "TSHasClosedCaptions", &captions, 1);
  }
  const char* demuxer = fmt->iformat ? fmt->iformat->name : "";
  bool decodable = false;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* p = fmt->streams[i]->codecpar;
    if ((p->codec_type == AVMEDIA_TYPE_VIDEO || p->codec_type == AVMEDIA_TYPE_AUDIO) && avcodec_find_decoder(p->codec_id))
      decodable = true;
  }
  if (!decodable) answer = MF_CHECK_REFUSE;
  if (answer == MF_CHECK_TAKE) {
    if (has(path, ".mp4") || has(path, ".MP4")) {
      for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecID id = fmt->streams[i]->codecpar->codec_id;
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG2TS))
          answer = MF_CHECK_REFUSE;
      }
    } else if (strcmp(demuxer, "mpegts") == 0 || has(path, ".ts") || has(path, ".mts") || has(path, ".m2ts")) {
      bool flag = captions == 1;
      for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* p = fmt->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (p->codec_id == AV_CODEC_ID_VC1 || p->codec_id == AV_CODEC_ID_JPEG2000 || p->codec_id == AV_CODEC_ID_HEVC) {
          answer = MF_CHECK_TAKE;
          flag = false;
        } else if (flag) {
          answer = MF_CHECK_REFUSE;
        }
      }
    } else if (strcmp(demuxer, "mpeg") == 0 || has(path, ".mpg") || has(path, ".mpeg")) {
      if (fmt->nb_streams > 1) answer = MF_CHECK_REFUSE;
    }
  }
  avformat_close_input(&fmt);
  return answer;
}

} // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, ProbeFile, CMFFFMpeg)
