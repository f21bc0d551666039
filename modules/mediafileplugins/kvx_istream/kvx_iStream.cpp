// Entries of the MPEG stream plug-in: its file types and its file test.
#include "istreamClass.h"

namespace {

constexpr uint32_t R(uint32_t rank) { return rank << 24; }

const FILETYPEINFO g_fileTypes[] = {
  {155, 0, "*.ts;*.mpg;*.mpeg;*.m2t;*.m2ts;*.mts", "m2t - MPEG-2 transport stream",
   "M2T - MPEG-2 transport stream, audio video", 0x00500063u, R(205), {0}},
  {154, 0, "*.mpg;*.mpeg;*.ps;*.m2p;*.vob;*.saf", "mpg - MPEG-2 program/vob stream",
   "MPG - MPEG-2 program/vob stream, audio video", 0x00500063u, R(215), {0}},
  {152, 0, "*.m2v;*.mpv", "m2v - MPEG-2 elementary stream", "M2V - MPEG-2 elementary video stream", 0x00500023u,
   R(215), {0}},
  {150, 0, "*.mpg;*.mpeg", "mpg - MPEG-1 program/system stream", "MPG - MPEG-2 program/system stream, audio video",
   0x00500063u, R(205), {0}},
  {157, 0, "*.m4v", "m4v - MPEG-4 video only stream", "M4v - MPEG-4 video only stream", 0x00500062u, R(125), {0}},
  {168, 0, "*.mp3;*.mp2;*.mp1;*.mpa;*.mus", "MPa - MPEG-1 Audio Layer 1, 2 or 3", "MPa123 - MPEG-1 Audio Layer 1, 2 or 3",
   0x00000041u, R(205), {0}},
  {160, 0, "*.avs;*.264;*.m2ts", "avs - avs video stream", "AVS - avs video stream", 0x00500061u, R(205), {0}},
  {133, 0, "*.vc1", "vc1 - SMPTE VC-1 Stream", "vc1 - SMPTE VC-1 Stream", 0x00400021u, R(205), {0}},
  // Raw AAC files stay first with the audio file plug-in (rank 200), which
  // reads their ID3 timestamps and playlists.
  {168, 0, "*.aac", "aac - Compressed Audio", "aac - Compressed Audio", 0x00500041u, R(199), {0}},
  {123, 0, "*.h264", "h264 - AVI for MPEG4/264/AVC", "h264 - AVI for MPEG4/264/AVC", 0x00500061u, R(105), {0}},
  {142, 0, "*.263", "263 - H.263 pure video stream", "263 - H.263 pure video stream", 0x00500061u, R(105), {0}},
  {141, 0, "*.261", "261 - H.261 pure video stream", "261 - H.261 pure video stream", 0x00500061u, R(105), {0}},
  {22, 0, "*.mp3", "MP3 - MPEG Audio Layer 3", "MP3 - MPEG Audio Layer 3", 0x10000043u, R(127), {0}},
};

}  // namespace

KVX_PLUGIN_ENTRIES(g_fileTypes, CMFiStream::Probe, CMFiStream)
