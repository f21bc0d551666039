#!/usr/bin/env python3
"""Runs the benchmark programs once each and prints the speed table.

Every program in the folder given (build/bench) runs once with JSON output;
the rows of one program come from one run, so ours and the outside tool's
share the machine's load. The table pairs each of our rows with the outside
tool's row of the same arguments (PAIRS below) and prints the ratio
(how many times faster ours is); then every row as measured. The load
average is read before and after each program and printed with its rows.

  bench/table.py build/bench [--only REGEX] [--filter REGEX] [--repetitions N] [--json DIR]
  bench/table.py --from-json DIR   (the table of an earlier run's JSON files, load unknown)

A JSON file cut short (a run killed mid-way) gives the rows written whole
before the cut; each such file is named on stderr. The exit status is 1
only when no file gives a row.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

# One pair a line: program, our benchmark, the outside tool's benchmark,
# what is compared, the outside side's command (as the program runs it),
# and which figure: "time" (real or manual time a run), a counter name (a
# time figure, smaller is better; a side without the counter gives its time),
# or "rate:<counter>" (larger is better).
PAIRS = [
    ("bench_lumrix_first_picture", "BM_LumrixOpenToFirstPicture", "BM_FfmpegFirstFrame",
     "lumrix clip.mxf to its first picture (Xvfb), whole process",
     "ffmpeg -i clip.mxf -frames:v 1 -f null -", "time"),
    ("bench_lumrix_first_picture", "BM_LumrixFirstStartToFirstPicture", "BM_FfmpegFirstFrame",
     "lumrix clip.mxf to its first picture (Xvfb), first start (new settings each run)",
     "ffmpeg -i clip.mxf -frames:v 1 -f null -", "time"),
    ("bench_lumrix_headless", "BM_LumrixValidate", "BM_Mediainfo",
     "lumrix -v -p hd clip.mxf, whole process", "mediainfo clip.mxf", "time"),
    ("bench_lumrix_headless", "BM_LumrixValidateMxfPluginOnly", "BM_Mediainfo",
     "lumrix -v -p hd clip.mxf with the MXF plug-in alone, whole process", "mediainfo clip.mxf", "time"),
    ("bench_lumrix_headless", "BM_LumrixStartOnly", "BM_FfmpegStartOnly",
     "program start alone (lumrix --help)", "ffmpeg -version", "time"),
    ("bench_audio_meters", "BM_MetersPaintAndFetch", "BM_FfmpegShowvolume",
     "audio meters 1920x200, 32 channels, a paint with its fetch (processor time)",
     "ffmpeg ... -af showvolume (32 channels, 1920x200)", "cpu_ms_per_paint"),
    ("bench_scopes", "BM_PlaneConversion", "BM_FfmpegPlanes",
     "4:2:2 plane conversion of one frame (the pool against ffmpeg's one thread)",
     "ffmpeg -vf format=yuv422p,extractplanes=y+u+v (less a null run)", "time"),
    ("bench_scopes", "BM_QualityAnalysis", "BM_FfmpegSignalstats",
     "status analysis of one frame, equal threads",
     "ffmpeg -filter_threads N -vf signalstats=stat=brng (less a null run)", "ffmpeg ms/frame"),
    ("bench_scopes", "BM_SpectrumTransform", "BM_NumpyRfft",
     "audio spectrum transform", "numpy.fft.rfft", "numpy ms/transform"),
    ("bench_loudness", "BM_MeterWithTruePeak", "BM_FfmpegEbur128TruePeak",
     "EBU R128 with true peak, 60 s at 48 kHz, one thread",
     "ffmpeg -threads 1 ... -af ebur128=peak=true -f null -", "time"),
    ("bench_kvjpeg", "BM_Decode1920x1080", "BM_FfmpegDecode1920x1080",
     "Motion-JPEG 1080p 4:2:2 decode, one thread", "ffmpeg -threads 1 -c:v mjpeg (decode)", "time"),
    ("bench_kvjpeg", "BM_Decode1920x1080AllThreads", "BM_FfmpegDecode1920x1080AllThreads",
     "Motion-JPEG 1080p 4:2:2 decode, all threads", "ffmpeg -threads N -c:v mjpeg (decode)", "time"),
    ("bench_kvjpeg", "BM_Decode720x486TwoFields", "BM_FfmpegDecode720x486",
     "Motion-JPEG 720x486 two fields decode", "ffmpeg -c:v mjpeg (decode)", "time"),
    ("bench_kvjpeg", "BM_Encode1920x1080", "BM_FfmpegEncode1920x1080",
     "Motion-JPEG 1080p q90 encode", "ffmpeg -c:v mjpeg (encode)", "time"),
    ("bench_pixconv_display", "BM_OursUyvyToBgra", "BM_SwscaleUyvyToBgra",
     "UYVY to BGRA display conversion", "libswscale", "time"),
    ("bench_pixconv_display", "BM_OursV210ToBgra", "BM_SwscaleYuv422p10ToBgra",
     "v210 to BGRA display conversion", "libswscale (yuv422p10)", "time"),
    ("bench_hdryuv", "BM_HdrYuvV210InOrder", "BM_FfmpegV210",
     "yuv422p10le raw frames with a .khdr descriptor read in order as v210 (argument: height), frames a second",
     "ffmpeg -f rawvideo -pix_fmt yuv422p10le -s WxH -i f -threads N -c:v v210 -f null -", "rate:frames/s"),
    ("bench_hdryuv", "BM_HdrYuvV210Random", "BM_FfmpegV210",
     "the same frames read at random as v210, frames a second",
     "ffmpeg -f rawvideo ... -threads N -c:v v210 -f null - (in order)", "rate:frames/s"),
    ("bench_mxf_read", "BM_ReadSequential", "BM_FfmpegCopy",
     "MXF stored frames through the host, frames a second", "ffmpeg -i f.mxf -c copy -f null -",
     "rate:items_per_second"),
    ("bench_mxf_read", "BM_DecodeSequential", "BM_LibswscaleDecodeSequential",
     "MXF decode to UYVY", "libavcodec + libswscale", "time"),
    ("bench_ts_read", "BM_TsReadInOrder", "BM_FfmpegCopyInOrder",
     "TS stored frames through the host", "ffmpeg -i f.ts -map 0:v -c copy -f null -", "time"),
    ("bench_ts_hls", "BM_TsSoundPairs", "BM_FfmpegSoundDecode", "TS sound", "ffmpeg -map 0:a -f s16le", "time"),
    ("bench_codec_translate", "BM_TranslatorLongGop1080", "BM_FfmpegCliLongGop1080",
     "codec translator, 1080 MPEG-2 long GOP to UYVY", "ffmpeg (running rate)", "time"),
    ("bench_ffmpeg_bridge", "BM_BridgeH264InOrder", "BM_FfmpegH264Uyvy",
     "H.264 Matroska through the bridge, in order", "ffmpeg -i f.mkv -pix_fmt uyvy422 -f null -", "time"),
    ("bench_ffmpeg_bridge", "BM_BridgeH264Random100", "BM_FfmpegH264Seek100",
     "H.264 Matroska through the bridge, 100 random frames", "ffmpeg -ss T -i f.mkv -frames:v 1 (each)", "time"),
    ("bench_ffmpeg_bridge", "BM_BridgeHevcInOrder", "BM_FfmpegHevcUyvy",
     "HEVC Matroska through the bridge, in order", "ffmpeg -i f.mkv -pix_fmt uyvy422 -f null -", "time"),
    ("bench_ffmpeg_bridge", "BM_BridgeHevcRandom100", "BM_FfmpegHevcSeek100",
     "HEVC Matroska through the bridge, 100 random frames", "ffmpeg -ss T -i f.mkv -frames:v 1 (each)", "time"),
    ("bench_ffmpeg_bridge", "BM_BridgeFfv1Write", "BM_FfmpegFfv1Write", "FFV1 writing", "ffmpeg -c:v ffv1", "time"),
    ("bench_preview_engine", "BM_PlayClip1080", "BM_FfmpegNull", "preview engine play of a 1080 clip",
     "ffmpeg -i clip -f null -", "time"),
    ("bench_lumrix_snapshot", "BM_SnapshotKeyToJpeg", "BM_FfmpegFrameToJpeg", "snapshot to JPEG",
     "ffmpeg -frames:v 1 f.jpg", "time"),
    ("bench_qc_params", "BM_ParamLists_QMetaConform", "BM_ParamLists_mediainfo", "parameter lists of 200 files",
     "mediainfo --Output=OLDXML", "time"),
    ("bench_mov_read", "BM_MovReadFramesAndPairs", "BM_FfmpegCopyAll", "MOV stored frames and sound",
     "ffmpeg -c copy -f null -", "time"),
    ("bench_mov_read", "BM_MovDecodeInOrder", "BM_FfmpegDecode", "MOV decode in order", "ffmpeg (decode)", "time"),
    ("bench_mov_write", "BM_MfcopyWrite", "BM_FfmpegCopyWrite", "MOV write through mfcopy", "ffmpeg -c copy", "time"),
    ("bench_mxf_write", "BM_MfcopyMxfWrite", "BM_FfmpegCopyWrite", "OP1a MXF write through mfcopy -i",
     "ffmpeg -c copy -f mov", "time"),
    ("bench_mxf_write", "BM_MfcopyXdcamWrite", "BM_FfmpegXdcamWrite", "XDCAM HD422 OP1a MXF write through mfcopy -i",
     "ffmpeg -c copy -f mxf", "time"),
    ("bench_mxf_write", "BM_Mxf11XavcWrite", "BM_FfmpegXavcWrite", "XAVC 4:2:2 MXF write through mfcopy -i (198)",
     "ffmpeg -c copy -f mxf", "time"),
    ("bench_mxf_write", "BM_Mxf10XdcamWrite", "BM_FfmpegXdcamWrite", "XDCAM HD422 MXF write through mfcopy -i (192)",
     "ffmpeg -c copy -f mxf", "time"),
    ("bench_mxf_write", "BM_Mxf14X1Write", "BM_FfmpegD10Write", "AS-11 X1 (D-10) MXF write through mfcopy -i (207)",
     "ffmpeg -c copy -f mxf_d10", "time"),
    ("bench_mxf_write", "BM_Mxf2ImxWrite", "BM_FfmpegD10Write", "XDCAM IMX (D-10) MXF write through mfcopy -i (110)",
     "ffmpeg -c copy -f mxf_d10", "time"),
    ("bench_mxf_write", "BM_Mxf3Hd420Write", "BM_FfmpegHd420Write", "XDCAM HD 4:2:0 MXF write through mfcopy -i (127)",
     "ffmpeg -c copy -f mxf", "time"),
    ("bench_mxf_write", "BM_Mxf6P2Write", "BM_FfmpegOpAtomWrite",
     "P2 card clip (AVC-Intra 100, four channels) through mfcopy -i (163)",
     "ffmpeg -map 0:v -c copy -f mxf_opatom (the picture file alone)", "time"),
    ("bench_mxf_write", "BM_Mxf5OpAtomWrite", "BM_FfmpegOpAtomTracksWrite",
     "Avid OP-Atom clip (DNxHD, eight channels) through mfcopy -i (135)",
     "ffmpeg -c copy -f mxf_opatom, once a track", "time"),
    ("bench_mxf_write", "BM_Mxf7DcpDigest", "BM_Sha1sumDcpDigest", "DCP track files' digest (167)",
     "sha1sum", "time"),
    ("bench_index_read", "BM_MxfIndexOpenAnd200RandomReferences", "BM_FfprobeShowStreamsMxf",
     "two-hour MXF index: open and 200 frames answered as byte ranges", "ffprobe -v error -show_streams movie.mxf",
     "time"),
    ("bench_index_read", "BM_RtinOpenAnd200RandomFrames", "BM_FfprobeShowPackets",
     "two-hour real-time index: open and 200 frames at random", "ffprobe -v error -show_packets movie.mov", "time"),
    ("bench_rtsp_capture", "BM_RtspCaptureLumrix", "BM_RtspCaptureFfmpeg",
     "RTSP/UDP 1080p50 H.264 and AAC recorded into a movie, CPU seconds a session",
     "ffmpeg -threads 1 -rtsp_transport udp -i rtsp://... -c copy out.mov", "cpu_s"),
    ("bench_mov_container", "BM_OpenLong", "BM_FfprobeLong", "MOV open, long file", "ffprobe", "time"),
    ("bench_mov_container", "BM_ReadEverySample", "BM_FfmpegCopyEverySample", "MOV every sample",
     "ffmpeg -c copy", "time"),
    ("bench_mov_container", "BM_DecodePcm", "BM_FfmpegDecodePcm", "MOV PCM decode", "ffmpeg", "time"),
    ("bench_mov_faststart", "BM_FastStart", "BM_FfmpegFastStart", "fast start rewrite",
     "ffmpeg -c copy -movflags faststart", "time"),
    ("bench_audio_files", "BM_AdvAudioReadWhole", "BM_FfmpegS32le", "WAV read", "ffmpeg -f s32le", "time"),
    ("bench_surface", "BM_MainSurface5994", "BM_Ffplay5994Framedrop", "1080p59.94 play, pictures a second",
     "ffplay -stats -framedrop", "rate:shown_fps"),
    ("bench_browser_thumbs", "BM_BrowserFolderPictures", "BM_FfmpegthumbnailerOneAtATime",
     "media browser: 50 1080p clips (MXF, MOV) without picons, folder view until every tile has its picture",
     "ffmpegthumbnailer -s 480 -i f -o out.png, one file at a time", "time"),
    ("bench_browser_thumbs", "BM_BrowserFolderPictures", "BM_FfmpegthumbnailerTwoAtATime",
     "media browser: 50 1080p clips (MXF, MOV) without picons, folder view until every tile has its picture",
     "ffmpegthumbnailer -s 480 -i f -o out.png, two processes at once", "time"),
    ("bench_live_tcp", "BM_TcpTwoInstances", "BM_FfmpegNutTcp",
     "2160p60 v210 + 16 channels between two instances over loopback TCP, frames a second, one thread each",
     "ffmpeg -c copy -f nut tcp://127.0.0.1:P into ffmpeg -i tcp://...?listen -c copy -f null -", "rate:frames/s"),
    ("bench_live_tcp", "BM_TcpTwoInstances", "BM_Iperf3", "the same bytes over loopback TCP, Gb/s",
     "iperf3 -c 127.0.0.1 -n BYTES", "rate:Gb/s"),
    ("bench_live_tcp", "BM_RtmpPublish", "BM_FfmpegRtmpPublishCopy",
     "RTMP publish of 300 720p H.264 frames with stereo sound, publisher CPU a frame (ours encodes the AAC)",
     "ffmpeg -re -i in.flv -c copy -f flv rtmp://...", "cpu_ms_per_frame"),
    ("bench_live_tcp", "BM_RtmpPublish", "BM_FfmpegRtmpPublishAac",
     "RTMP publish as above, the sound encoded on both sides, publisher CPU a frame",
     "ffmpeg -re -i in.flv -c:v copy -c:a aac -f flv rtmp://...", "cpu_ms_per_frame"),
    ("bench_y4m_reader", "BM_Y4mThreadedRead", "BM_MemcpySameBytes", "y4m read", "memcpy of the same bytes",
     "time"),
    ("bench_istream", "BM_IStreamVobInOrder", "BM_FfmpegVobUyvy",
     "MPEG stream plug-in: 576i25 MPEG-2 program stream (MP2 sound), 60 s read in order as UYVY",
     "ffmpeg -threads N -i f -map 0:v -pix_fmt uyvy422 -f null - (N: the run's processors)", "time"),
    ("bench_istream", "BM_IStreamVobRandom100", "BM_FfmpegVobSeek100",
     "MPEG stream plug-in: 576i25 MPEG-2 program stream (MP2 sound), 100 random frames",
     "ffmpeg -threads N -ss t -i f -frames:v 1 -f null -, once a frame", "time"),
    ("bench_istream", "BM_IStreamVob15InOrder", "BM_FfmpegVob15Uyvy",
     "MPEG stream plug-in: 576p25 MPEG-2 program stream, groups of 15, 60 s read in order as UYVY",
     "ffmpeg -threads N -i f -map 0:v -pix_fmt uyvy422 -f null - (N: the run's processors)", "time"),
    ("bench_istream", "BM_IStreamVob15Random100", "BM_FfmpegVob15Seek100",
     "MPEG stream plug-in: 576p25 MPEG-2 program stream, groups of 15, 100 random frames",
     "ffmpeg -threads N -ss t -i f -frames:v 1 -f null -, once a frame", "time"),
    ("bench_istream", "BM_IStreamM2vInOrder", "BM_FfmpegM2vUyvy",
     "MPEG stream plug-in: elementary MPEG-2 of the same pictures, 60 s read in order as UYVY",
     "ffmpeg -threads N -i f -map 0:v -pix_fmt uyvy422 -f null - (N: the run's processors)", "time"),
    ("bench_istream", "BM_IStreamM2vRandom100", "BM_FfmpegM2vSeek100",
     "MPEG stream plug-in: elementary MPEG-2 of the same pictures, 100 random frames",
     "ffmpeg -threads N -ss t -i f -frames:v 1 -f null -, once a frame", "time"),
    ("bench_istream", "BM_IStreamH264InOrder", "BM_FfmpegH264Uyvy",
     "MPEG stream plug-in: elementary H.264 of the same pictures, 60 s read in order as UYVY",
     "ffmpeg -threads N -i f -map 0:v -pix_fmt uyvy422 -f null - (N: the run's processors)", "time"),
    ("bench_istream", "BM_IStreamH264Random100", "BM_FfmpegH264Seek100",
     "MPEG stream plug-in: elementary H.264 of the same pictures, 100 random frames",
     "ffmpeg -threads N -ss t -i f -frames:v 1 -f null -, once a frame", "time"),
    ("bench_intradec", "BM_Intradec", "BM_Libavcodec",
     "H.264 through our own decoder, the same packets (clip N; all:1 every processor of the run, threads:4 four)",
     "libavcodec h264 at equal threads", "time"),
    ("bench_sdi_audio", "BM_OursSplitPairs", "BM_FfmpegChannelsplit",
     "SDI record sound: a 16-channel 24-bit block of 1602 samples into 8 stereo pairs, one thread",
     "libavfilter channelsplit (16 mono outputs)", "time"),
    ("bench_sdi_audio", "BM_OursMergePairs", "BM_FfmpegAmerge",
     "SDI play sound: 8 stereo pairs of 1602 samples into one 16-channel 24-bit block, one thread",
     "libavfilter amerge=inputs=8", "time"),
]

SUFFIXES = ("real_time", "manual_time", "process_time", "mean", "median", "stddev", "cv")


def loadavg():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except OSError:
        return float("nan")


def key_of(run_name):
    """The arguments of a row (what pairs ours with the tool's)."""
    parts = run_name.split("/")[1:]
    return tuple(p for p in parts if p not in SUFFIXES and not p.startswith(("iterations:", "repeats:",
                                                                               "threads:", "min_time:")))


def figure(row, field):
    """The row's figure in ms (or its rate), None when it has none."""
    if row.get("error_occurred"):
        return None
    if field == "time":
        t = row.get("real_time")
        unit = row.get("time_unit", "ns")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[unit]
        return None if t is None else t * scale
    if field.startswith("rate:"):
        return row.get(field[5:])
    # A counter only the tool's side reports (its own measure of a frame):
    # our side's figure is its time.
    v = row.get(field)
    return figure(row, "time") if v is None else v


def read_rows(path):
    """The benchmark rows of one program's JSON file and, when the file is
    cut or unreadable, why. Google Benchmark writes each row as it finishes,
    so a run killed mid-way leaves the rows before the kill whole: those
    are kept."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError as e:
        return [], "unreadable (%s)" % e.strerror
    try:
        data = json.loads(text)
        rows = data.get("benchmarks", []) if isinstance(data, dict) else None
        if isinstance(rows, list):
            return [r for r in rows if isinstance(r, dict) and "name" in r], ""
        return [], "no benchmark list in it"
    except ValueError:
        pass
    start = re.search(r'"benchmarks"\s*:\s*\[', text)
    if not start:
        return [], "cut before its first row"
    rows = []
    dec = json.JSONDecoder()
    at = start.end()
    while True:
        while at < len(text) and text[at] in " \t\r\n,":
            at += 1
        if at >= len(text) or text[at] != "{":
            break
        try:
            row, at = dec.raw_decode(text, at)
        except ValueError:
            break
        if "name" in row:
            rows.append(row)
    return rows, "cut after %d whole row%s" % (len(rows), "" if len(rows) == 1 else "s")


def run_program(path, repetitions, json_dir, bench_filter=""):
    name = os.path.basename(path)
    out = os.path.join(json_dir, name + ".json")
    cmd = [path, "--benchmark_format=console", "--benchmark_out=" + out, "--benchmark_out_format=json"]
    if bench_filter:
        cmd.append("--benchmark_filter=" + bench_filter)
    if repetitions > 1:
        cmd += ["--benchmark_repetitions=%d" % repetitions, "--benchmark_enable_random_interleaving=true",
                "--benchmark_report_aggregates_only=true"]
    before = loadavg()
    began = time.time()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.time() - began
    after = loadavg()
    rows, cut = read_rows(out)
    if cut:
        print("%s: %s" % (out, cut), file=sys.stderr)
    if repetitions > 1:
        rows = [r for r in rows if r.get("aggregate_name", "median") == "median"]
    # In the order the program declares them (interleaved runs write them mixed).
    rows.sort(key=lambda r: (r.get("family_index", 0), r.get("per_family_instance_index", 0)))
    return {"rows": rows, "load": (before, after), "seconds": took}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", default="", help="the folder of the benchmark programs (build/bench)")
    ap.add_argument("--from-json", default="", help="print the table of the JSON files in this folder instead of running")
    ap.add_argument("--only", default="", help="run only the programs whose name matches this pattern")
    ap.add_argument("--filter", default="", help="Google Benchmark's --benchmark_filter for every program")
    ap.add_argument("--repetitions", type=int, default=1, help="repetitions a benchmark (medians reported)")
    ap.add_argument("--json", default="", help="folder for each program's JSON output (default: a temporary one)")
    a = ap.parse_args()
    results = {}
    if a.from_json:
        programs = sorted(f[:-5] for f in os.listdir(a.from_json) if f.startswith("bench_") and f.endswith(".json"))
        for p in programs:
            path = os.path.join(a.from_json, p + ".json")
            rows, cut = read_rows(path)
            if cut:
                print("%s: %s%s" % (path, cut, ", its rows kept" if rows else ", left out"), file=sys.stderr)
                if not rows:
                    continue
            if any("aggregate_name" in r for r in rows):
                rows = [r for r in rows if r.get("aggregate_name") == "median"]
            rows.sort(key=lambda r: (r.get("family_index", 0), r.get("per_family_instance_index", 0)))
            results[p] = {"rows": rows, "load": (float("nan"), float("nan")), "seconds": 0.0}
    else:
        if not a.folder:
            ap.error("the folder of the benchmark programs is needed")
        json_dir = a.json or os.path.join(a.folder, "table-json")
        os.makedirs(json_dir, exist_ok=True)
        programs = sorted(p for p in os.listdir(a.folder) if p.startswith("bench_") and
                          os.access(os.path.join(a.folder, p), os.X_OK) and not p.endswith(".json"))
        if a.only:
            programs = [p for p in programs if re.search(a.only, p)]
        for p in programs:
            print("running %s ..." % p, file=sys.stderr, flush=True)
            results[p] = run_program(os.path.join(a.folder, p), a.repetitions, json_dir, a.filter)

    print("| Benchmark | Lumrix | Outside tool (same run) | Ratio (their time / ours) | Load (before, after) |")
    print("|---|---|---|---|---|")
    for program, ours, theirs, what, command, field in PAIRS:
        if program not in results:
            continue
        res = results[program]
        mine = [r for r in res["rows"] if r.get("run_name", r["name"]).split("/")[0] == ours]
        ref = {key_of(r.get("run_name", r["name"])): r for r in res["rows"]
               if r.get("run_name", r["name"]).split("/")[0] == theirs}
        lone = list(ref.values())[0] if len(ref) == 1 else None
        for r in mine:
            k = key_of(r.get("run_name", r["name"]))
            other = ref.get(k)
            if other is None:
                # The tool's row may carry one argument more (its own mode):
                # the first of those in the program's order.
                longer = [v for kk, v in ref.items() if kk[:len(k)] == k]
                other = longer[0] if longer else lone
            a_fig = figure(r, field)
            b_fig = figure(other, field) if other else None
            label = r.get("label", "")
            unit = "/s" if field.startswith("rate:") else " s" if field.endswith("_s") else " ms"
            ratio = "-"
            if a_fig and b_fig:
                ratio = "%.2fx" % ((a_fig / b_fig) if field.startswith("rate:") else (b_fig / a_fig))
            show = lambda v: "-" if v is None else ("%.4g%s" % (v, unit))
            print("| %s `%s` %s | %s | %s: `%s` | %s | %.1f, %.1f |" %
                  (program, r.get("run_name", r["name"]), ("(" + label + ") ") if label else "", show(a_fig),
                   show(b_fig), command, ratio, res["load"][0], res["load"][1]))
    print()
    print("Every row as measured (real time a run; load before, after):")
    print()
    for p in programs:
        if p not in results:
            continue
        res = results[p]
        print("%s (%.0f s, load %.1f, %.1f)" % (p, res["seconds"], res["load"][0], res["load"][1]))
        for r in res["rows"]:
            if r.get("error_occurred"):
                print("    %-60s skipped: %s" % (r["name"], r.get("error_message", "")))
                continue
            extra = "  ".join("%s=%.4g" % (k, v) for k, v in r.items()
                              if isinstance(v, (int, float)) and k not in (
                                  "real_time", "cpu_time", "iterations", "repetitions", "repetition_index",
                                  "threads", "family_index", "per_family_instance_index"))
            print("    %-60s %10.4g %s  cpu %10.4g %s  %s %s" % (r["name"], r.get("real_time", 0), r.get("time_unit", ""),
                                                               r.get("cpu_time", 0), r.get("time_unit", ""),
                                                               r.get("label", ""), extra))
    # Nothing to show is a failed run, not an empty table.
    return 0 if any(res["rows"] for res in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
