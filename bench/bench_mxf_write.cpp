// Writing a 1080i25 uncompressed 4:2:2 ('2vuy') OP1a MXF with 8 channels of
// 24-bit PCM and timecode through the host: `mfcopy -i` (each stored
// picture, then its sound pair by pair, written by the OP1a plug-in)
// against ffmpeg's stream copy of the same source. ffmpeg's MXF muxer takes
// no uncompressed pictures, so its side writes the same bytes as a
// QuickTime movie (`ffmpeg -i src.mov -map 0 -c copy -f mov out.mov`). Both
// whole processes, alternating. The clip lasts $LUMRIX_BENCH_MXF_SECONDS
// seconds (4 by default: 415 MB of pictures).
// Second case: XDCAM HD422 (1080i50 MPEG-2 4:2:2 long GOP at 50 Mb/s) with
// eight mono 24-bit tracks, from ffmpeg's own OP1a file of
// $LUMRIX_BENCH_MXF_XDCAM_SECONDS seconds (60 by default), against
// `ffmpeg -i src.mxf -map 0 -c copy -f mxf out.mxf`, written by the OP1a
// writer (172) and by the XDCAM HD422 writer (192).
// Third case: XDCAM HD422 as AS-11 X1's D-10 beside `-f mxf_d10`. Fourth:
// XAVC 4:2:2 (libx264 10-bit intra 1080p59.94 with eight mono tracks) of
// $LUMRIX_BENCH_MXF_XAVC_SECONDS seconds (20 by default) written by the
// XAVC writer (198) beside `ffmpeg -c copy -f mxf`. Fifth: a P2 card clip
// (type 163) of libx264's AVC-Intra 100 1080i50 with four 24-bit channels
// of $LUMRIX_BENCH_MXF_P2_SECONDS seconds (10 by default: 142 MB of
// pictures) beside `ffmpeg -map 0:v -c copy -f mxf_opatom` of the picture
// alone (its muxer takes one track); our side starts from an empty card
// folder each time (its removal is timed with it).
// Sixth: a 2K digital cinema package (libopenjpeg cinema2k X'Y'Z' 24 fps
// with six 24-bit channels) of $LUMRIX_BENCH_MXF_DCP_SECONDS seconds (10
// by default; 600 for a 10-minute reel) written by the DCP writer (167);
// what packaging adds to the writing is the digest of the track files,
// timed in process beside `sha1sum` over the same files.
// Seventh: the third case's D-10 file written by the XDCAM IMX writer
// (110, eight 16-bit channels in the AES3 element) beside `-f mxf_d10`.
// Eighth: XDCAM HD 4:2:0 (1440x1080i25 MPEG-2 long GOP, four mono tracks)
// of $LUMRIX_BENCH_MXF_XDCAM_SECONDS seconds by the HD 4:2:0 writer (127)
// beside `-f mxf`. Ninth: an Avid OP-Atom clip (135) of
// $LUMRIX_BENCH_MXF_OPATOM_FRAMES DNxHD 1080 HQ frames (300 by default:
// 3,000 would take 2.7 GB of disk) with eight 24-bit channels,
// beside ffmpeg writing the same tracks with `-c copy -f mxf_opatom`, once
// per track.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchscratch.h"
#include "packagedigest.h"

namespace {

const std::string& Folder()
{
  static const std::string dir = benchscratch::folder("bench_mxf_write");
  return dir;
}

const std::string& Source()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/src.mov";
    const std::string pan = benchscratch::eightChannelPan();
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25,setfield=tff -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t " +
        std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_SECONDS", 4)) + " -af '" + pan +
        "' -c:v rawvideo -pix_fmt uyvy422 -tag:v 2vuy -field_order tt -c:a pcm_s24le -timecode 10:00:00:00 '" + p +
        "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

const std::string& XdcamSource()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/xdcam.mxf";
    std::string maps = " -map 0:v";
    for (int c = 0; c < 8; ++c) maps += " -map 1:a";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t " +
        std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_XDCAM_SECONDS", 60)) + maps +
        " -c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 -g 12 -bf 2 "
        "-flags +ildct+ilme -top 1 -c:a pcm_s24le -timecode 10:00:00:00 -f mxf '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

// AS-11 X1: IMX 50 (D-10, 625 lines at 25) with eight channels in one
// AES3 element, ffmpeg's D-10 file of $LUMRIX_BENCH_MXF_XDCAM_SECONDS
// seconds.
const std::string& D10Source()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/d10.mxf";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t " +
        std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_XDCAM_SECONDS", 60)) +
        " -filter_complex '[0:v]pad=720:608:0:32,setfield=tff[v];[1:a]pan=8c|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|"
        "c6=c0|c7=c0[a]' -map '[v]' -map '[a]' -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M "
        "-maxrate 50M -bufsize 2000000 -rc_init_occupancy 2000000 -flags +ildct+ilme+low_delay -dc 10 -ps 1 -qmin 1 "
        "-qmax 12 -top 1 -c:a pcm_s24le -f mxf_d10 '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

const std::string& Hd420Source()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/hd420.mxf";
    std::string maps = " -map 0:v";
    for (int c = 0; c < 4; ++c) maps += " -map 1:a";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1440x1080:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t " +
        std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_XDCAM_SECONDS", 60)) + maps +
        " -c:v mpeg2video -pix_fmt yuv420p -b:v 25M -minrate 25M -maxrate 25M -bufsize 9000000 -g 12 -bf 2 "
        "-flags +ildct+ilme -top 1 -c:a pcm_s16le -f mxf '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

const std::string& XavcSource()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/xavc.mxf";
    std::string maps = " -map 0:v";
    for (int c = 0; c < 8; ++c) maps += " -map 1:a";
    // Pictures within the 473,088-byte slot: a 3 Mbit buffer at 100 Mb/s.
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60000/1001 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t " +
        std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_XAVC_SECONDS", 20)) + maps +
        " -c:v libx264 -preset ultrafast -pix_fmt yuv422p10le -profile:v high422 -x264-params keyint=1 -b:v 100M "
        "-maxrate 100M -bufsize 3M -c:a pcm_s24le -timecode '10:00:00;00' -f mxf '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void Run(benchmark::State& state, const std::string& cmd, const std::string& out, const std::string& src)
{
  if (src.empty()) return state.SkipWithError("ffmpeg could not make the clip");
  benchscratch::timeWrites(state, cmd, out);
}

void Run(benchmark::State& state, const std::string& cmd, const std::string& out) { Run(state, cmd, out, Source()); }

void BM_MfcopyXdcamWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ours-xdcam.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + XdcamSource() + "' '" + out + "' 172 2>/dev/null", out,
      XdcamSource());
}

// The same source by the XDCAM HD422 writer (type 192): system items,
// 512-byte KAG and body partitions with index.
void BM_Mxf10XdcamWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ours-xdcam192.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + XdcamSource() + "' '" + out + "' 192 2>/dev/null", out,
      XdcamSource());
}

void BM_FfmpegXdcamWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg-xdcam.mxf";
  Run(state, "ffmpeg -nostdin -v error -y -i '" + XdcamSource() + "' -map 0 -c copy -f mxf '" + out + "'", out,
      XdcamSource());
}

void BM_Mxf14X1Write(benchmark::State& state)
{
  const std::string out = Folder() + "/ours-x1.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + D10Source() + "' '" + out + "' 207 2>/dev/null", out,
      D10Source());
}

void BM_FfmpegD10Write(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg-d10.mxf";
  Run(state, "ffmpeg -nostdin -v error -y -i '" + D10Source() + "' -map 0 -c copy -f mxf_d10 '" + out + "'", out,
      D10Source());
}

void BM_Mxf2ImxWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ours-imx.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + D10Source() + "' '" + out + "' 110 2>/dev/null", out,
      D10Source());
}

void BM_Mxf3Hd420Write(benchmark::State& state)
{
  const std::string out = Folder() + "/ours-hd420.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + Hd420Source() + "' '" + out + "' 127 2>/dev/null", out,
      Hd420Source());
}

void BM_FfmpegHd420Write(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg-hd420.mxf";
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Hd420Source() + "' -map 0 -c copy -f mxf '" + out + "'", out,
      Hd420Source());
}

void BM_Mxf11XavcWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ours-xavc.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + XavcSource() + "' '" + out + "' 198 2>/dev/null", out,
      XavcSource());
}

void BM_FfmpegXavcWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg-xavc.mxf";
  Run(state, "ffmpeg -nostdin -v error -y -i '" + XavcSource() + "' -map 0 -c copy -f mxf '" + out + "'", out,
      XavcSource());
}

// AVC-Intra 100 1080i50 by libx264 with four 24-bit tones.
const std::string& P2Source()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/avci.mxf";
    std::string inputs, maps = " -map 0:v";
    for (int c = 0; c < 4; ++c) {
      inputs += " -f lavfi -i sine=frequency=" + std::to_string(400 + 100 * c) + ":sample_rate=48000";
      maps += " -map " + std::to_string(c + 1) + ":a";
    }
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25" + inputs +
                            " -t " + std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_P2_SECONDS", 10)) + maps +
                            " -c:v libx264 -avcintra-class 100 -pix_fmt yuv422p10le -flags +ildct -x264-params "
                            "interlaced=1:tff=1 -c:a pcm_s24le -f mxf '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

const std::string& OpAtomSource()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/dnxhd.mov";
    std::string maps = " -map 0:v";
    for (int c = 0; c < 8; ++c) maps += " -map 1:a";
    const std::string frames = std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_OPATOM_FRAMES", 300));
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=48000 -t " + std::to_string(std::stoi(frames) / 25.0) + maps +
        " -c:v dnxhd -b:v 185M -pix_fmt yuv422p -video_track_timescale 25 -c:a pcm_s24le '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

const std::string& DcpSource()
{
  static const std::string path = [] {
    if (Folder().empty()) return std::string();
    const std::string p = Folder() + "/dcp.mov";
    std::string tones;
    for (int c = 0; c < 6; ++c) tones += (c ? "|" : "") + std::string("0.5*sin(") + std::to_string(2000 + 700 * c) + "*t)";
    const std::string seconds = std::to_string(benchscratch::envCount("LUMRIX_BENCH_MXF_DCP_SECONDS", 10));
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=2048x1080:rate=24 -f lavfi -i "
                            "'aevalsrc=exprs=" + tones + ":s=48000' -t " + seconds +
                            " -c:v libopenjpeg -profile:v cinema2k -pix_fmt xyz12le -c:a pcm_s24le '" + p + "'";
    return std::system(cmd.c_str()) == 0 ? p : std::string();
  }();
  return path;
}

void BM_Mxf6P2Write(benchmark::State& state)
{
  const std::string card = Folder() + "/card";
  Run(state,
      "rm -rf '" + card + "' && mkdir '" + card + "' && '" + MFCOPY_PROGRAM + "' -i '" + P2Source() + "' '" + card +
          "/take.mxf' 163 2>/dev/null",
      card + "/LASTCLIP.TXT", P2Source());
  std::system(("rm -rf '" + card + "'").c_str());
}

void BM_FfmpegOpAtomWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg-opatom.mxf";
  Run(state, "ffmpeg -nostdin -v error -y -i '" + P2Source() + "' -map 0:v -c copy -f mxf_opatom '" + out + "'", out,
      P2Source());
}

// The package the digest cases read, written once.
const std::string& DcpReel()
{
  static const std::string reel = [] {
    if (DcpSource().empty()) return std::string();
    const std::string dir = Folder() + "/dcp-digest";
    const std::string cmd = "mkdir -p '" + dir + "' && '" + MFCOPY_PROGRAM + "' -i '" + DcpSource() + "' '" + dir +
                            "/reel.mxf' 167 2>/dev/null";
    return std::system(cmd.c_str()) == 0 ? dir + "/reel" : std::string();
  }();
  return reel;
}

void BM_Mxf7DcpWrite(benchmark::State& state)
{
  const std::string dir = Folder() + "/dcp-write";
  std::system(("mkdir -p '" + dir + "'").c_str());
  const std::string out = dir + "/reel.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + DcpSource() + "' '" + out + "' 167 2>/dev/null", out,
      DcpSource());
}

void BM_Mxf7DcpDigest(benchmark::State& state)
{
  if (DcpReel().empty()) return state.SkipWithError("the package could not be made");
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const char* end : {".mxf", "_a.mxf"}) {
      mxfpkg::FileDigest d;
      std::string why;
      if (!mxfpkg::digest_file(DcpReel() + end, &d, &why)) return state.SkipWithError(why.c_str());
      benchmark::DoNotOptimize(d);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

void BM_Sha1sumDcpDigest(benchmark::State& state)
{
  if (DcpReel().empty()) return state.SkipWithError("the package could not be made");
  for (auto _ : state) {
    const double s = benchscratch::wallSeconds("sha1sum '" + DcpReel() + ".mxf' '" + DcpReel() + "_a.mxf' >/dev/null");
    if (s < 0) return state.SkipWithError("sha1sum failed");
    state.SetIterationTime(s);
  }
}

void BM_Mxf5OpAtomWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ours-opatom.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + OpAtomSource() + "' '" + out + "' 135 2>/dev/null",
      Folder() + "/ours-opatom_V01.mxf", OpAtomSource());
}

// ffmpeg's OP-Atom muxer takes one track a file.
void BM_FfmpegOpAtomTracksWrite(benchmark::State& state)
{
  const std::string src = OpAtomSource();
  std::string cmd = "ffmpeg -nostdin -v error -y -i '" + src + "' -map 0:v -c copy -f mxf_opatom '" + Folder() +
                    "/ffmpeg-opatom_V01.mxf'";
  for (int c = 0; c < 8; ++c)
    cmd += " && ffmpeg -nostdin -v error -y -i '" + src + "' -map 0:a:" + std::to_string(c) +
           " -c copy -f mxf_opatom -mxf_audio_edit_rate 25 '" + Folder() + "/ffmpeg-opatom_A0" + std::to_string(c + 1) +
           ".mxf'";
  Run(state, cmd, Folder() + "/ffmpeg-opatom_V01.mxf", src);
}

void BM_MfcopyMxfWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ours.mxf";
  Run(state, std::string("'") + MFCOPY_PROGRAM + "' -i '" + Source() + "' '" + out + "' 172 2>/dev/null", out);
}

void BM_FfmpegCopyWrite(benchmark::State& state)
{
  const std::string out = Folder() + "/ffmpeg.mov";
  Run(state, "ffmpeg -nostdin -v error -y -i '" + Source() + "' -map 0 -c copy -f mov '" + out + "'", out);
}

}  // namespace

BENCHMARK(BM_MfcopyMxfWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegCopyWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_MfcopyXdcamWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegXdcamWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Mxf10XdcamWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Mxf14X1Write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegD10Write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Mxf2ImxWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Mxf3Hd420Write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegHd420Write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Mxf11XavcWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegXavcWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Mxf6P2Write)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegOpAtomWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Mxf7DcpWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Mxf7DcpDigest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Sha1sumDcpDigest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Mxf5OpAtomWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FfmpegOpAtomTracksWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_MAIN();
