// Fixtures of the H.264 decoder tests: streams made once per test program
// by ffmpeg (libx264) and the x264 program, and ffprobe's answers for them.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "madeonce.h"
#include "scratch_cleanup.h"
#include "madeonce.h"
#include "toolrun.h"

namespace idectest {

using Bytes = std::vector<uint8_t>;

inline const std::string& workDir()
{
  static const std::string dir = [] {
    const std::string s = lumrixtest::makeScratchDir("idectest-");
    return s.empty() ? lumrixtest::scratchBase() : s;
  }();
  return dir;
}

struct Recipe {
  const char* name;
  const char* command;  // {out} is the stream written
};

// Small streams of each flavour: sizes the flavour needs, few frames.
inline const std::vector<Recipe>& recipes()
{
  static const std::vector<Recipe> r = {
      {"p1080", "ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 2 -c:v libx264 -preset ultrafast {out}"},
      {"i1080", "ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 4 -c:v libx264 -preset ultrafast "
                "-flags +ildct+ilme -x264-params interlaced=1:tff=1 {out}"},
      {"p720", "ffmpeg -f lavfi -i testsrc2=size=1280x720:rate=50 -frames:v 2 -c:v libx264 -preset ultrafast {out}"},
      {"i422", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -pix_fmt yuv422p10le -c:v libx264 "
               "-preset ultrafast -x264-params keyint=1 {out}"},
      {"avci100", "ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -pix_fmt yuv422p10le -c:v libx264 "
                  "-avcintra-class 100 {out}"},
      {"avci50", "ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -pix_fmt yuv420p10le -c:v libx264 "
                 "-avcintra-class 50 -vf scale=1440:1080 {out}"},
      {"avci200", "ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -pix_fmt yuv422p10le -c:v libx264 "
                   "-avcintra-class 200 {out}"},
      {"avci300", "ffmpeg -f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v 1 -pix_fmt yuv422p10le -c:v libx264 "
                   "-avcintra-class 300 {out}"},
      {"ipb", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -c:v libx264 -preset veryfast "
              "-x264-params bframes=3:b-pyramid=normal:ref=4:weightp=2:keyint=8 {out}"},
      {"hrd", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 6 -c:v libx264 -preset veryfast -b:v 300k "
              "-maxrate 300k -bufsize 600k -x264-params nal-hrd=vbr:bframes=2:pic-struct=1 {out}"},
      {"mbaff", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -c:v libx264 -preset veryfast "
                "-flags +ildct+ilme -x264-params interlaced=1:bff=1:bframes=1 {out}"},
      {"fake", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v libx264 -preset ultrafast "
               "-x264-params fake-interlaced=1:pic-struct=1 {out}"},
      {"cavlc", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 6 -c:v libx264 -preset ultrafast "
                "-x264-params keyint=3 {out}"},
      {"small", "ffmpeg -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 4 -c:v libx264 -preset veryfast "
                "-x264-params bframes=1 {out}"},
      {"crop", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 5 -c:v libx264 -preset veryfast "
               "-x264-params bframes=2 -bsf:v h264_metadata=crop_left=8:crop_right=16:crop_top=4:crop_bottom=8 {out}"},
      {"meta1", "ffmpeg -f lavfi -i testsrc2=size=1280x720:rate=50 -frames:v 2 -c:v libx264 -preset ultrafast "
                "-bsf:v h264_metadata=crop_left=8:crop_right=16:crop_top=4:crop_bottom=8:video_full_range_flag=1:"
                "colour_primaries=9:transfer_characteristics=16:matrix_coefficients=9:level=4.1 {out}"},
      {"meta2", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 "
                "-preset ultrafast -bsf:v h264_metadata=video_full_range_flag=0:colour_primaries=1:"
                "transfer_characteristics=1:matrix_coefficients=1:level=3:crop_bottom=2 {out}"},
      {"meta3", "ffmpeg -f lavfi -i testsrc2=size=352x288:rate=30000/1001 -frames:v 2 -c:v libx264 -preset ultrafast "
                "-bsf:v h264_metadata=colour_primaries=5:transfer_characteristics=6:matrix_coefficients=6:"
                "crop_left=2:crop_right=2 {out}"},
      // CAVLC intra pictures of each coding tool x264 has for them.
      {"ci420", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v libx264 -preset medium "
                "-x264-params keyint=1:cabac=0 {out}"},
      {"ci420fast", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v libx264 -preset ultrafast "
                    "-x264-params keyint=1:cabac=0 {out}"},
      {"ci420nodb", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                    "-x264-params keyint=1:cabac=0:no-deblock=1 {out}"},
      {"ci420slices", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                      "-x264-params keyint=1:cabac=0:slices=4 {out}"},
      {"ci420cqm", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                   "-x264-params keyint=1:cabac=0:cqm=jvt {out}"},
      {"ci420no8x8", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                     "-x264-params keyint=1:cabac=0:8x8dct=0 {out}"},
      {"ci420constrained", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                           "-x264-params keyint=1:cabac=0:constrained-intra=1 {out}"},
      {"ci420offsets", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                       "-x264-params keyint=1:cabac=0:deblock=-2,1 {out}"},
      {"ci420fake", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                    "-x264-params keyint=1:cabac=0:fake-interlaced=1 {out}"},
      {"ci420qp", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                  "-x264-params keyint=1:cabac=0:qp=48 {out}"},
      {"ci420odd", "ffmpeg -f lavfi -i testsrc2=size=1912x1084:rate=25 -frames:v 1 -c:v libx264 -preset veryfast "
                   "-x264-params keyint=1:cabac=0 {out}"},
      {"ci422", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv422p -c:v libx264 "
                "-preset medium -x264-params keyint=1:cabac=0 {out}"},
      {"ci420p10", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv420p10le -c:v libx264 "
                   "-preset medium -x264-params keyint=1:cabac=0 {out}"},
      {"ci422p10", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 "
                   "-preset medium -x264-params keyint=1:cabac=0:cqm=jvt {out}"},
      {"ci420mbaff", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                     "-x264-params keyint=1:cabac=0:interlaced=1:tff=1 {out}"},
      {"ci422mbaff", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 "
                     "-preset medium -x264-params keyint=1:cabac=0:interlaced=1:bff=1:slices=3 {out}"},
      {"avci100i", "ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -pix_fmt yuv422p10le -c:v libx264 "
                   "-avcintra-class 100 -flags +ildct+ilme {out}"},
      {"ci444", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv444p -c:v libx264 "
                "-preset medium -x264-params keyint=1:cabac=0 {out}"},
      {"ci444p10", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv444p10le -c:v libx264 "
                   "-preset medium -x264-params keyint=1:cabac=0:cqm=jvt {out}"},
      {"ci444mbaff", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv444p10le -c:v libx264 "
                     "-preset ultrafast -x264-params keyint=1:cabac=0:interlaced=1:deblock=1,1 {out}"},
      {"avci100p720", "ffmpeg -f lavfi -i testsrc2=size=1280x720:rate=50 -frames:v 1 -pix_fmt yuv422p10le "
                      "-c:v libx264 -avcintra-class 100 {out}"},
      // CABAC intra pictures of the same tools, AVC-Intra 50 and High 4:2:2 Intra masters.
      {"cbipb422", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -pix_fmt yuv422p10le -c:v libx264 "
                   "-preset veryfast -x264-params bframes=2:ref=3 {out}"},
      // 10-bit 4:2:0 with a B pyramid: the word-sample forms of the 4:2:0 bi-predicted paths.
      {"cbipb420p10", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -pix_fmt yuv420p10le -c:v libx264 "
                      "-preset veryfast -x264-params bframes=3:b-pyramid=normal:ref=4 {out}"},
      {"cbipbslices", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -c:v libx264 -preset veryfast "
                      "-x264-params bframes=3:slices=4:direct=temporal:keyint=4 {out}"},
      {"cbipbslow", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -c:v libx264 -preset slower "
                    "-x264-params bframes=4:b-adapt=2:weightb=1:direct=auto:ref=5:partitions=all {out}"},
      {"cbipbnodct", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -c:v libx264 -preset slow "
                     "-x264-params 8x8dct=0:bframes=2:partitions=all:qp=40 {out}"},
      {"cb420", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 3 -c:v libx264 -preset medium "
                "-x264-params keyint=1:cabac=1 {out}"},
      {"cb420nodb", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                    "-x264-params keyint=1:cabac=1:no-deblock=1 {out}"},
      {"cb420slices", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                      "-x264-params keyint=1:cabac=1:slices=4 {out}"},
      {"cb420cqm", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                   "-x264-params keyint=1:cabac=1:cqm=jvt {out}"},
      {"cb420no8x8", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                     "-x264-params keyint=1:cabac=1:8x8dct=0 {out}"},
      {"cb420qp48", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                    "-x264-params keyint=1:cabac=1:qp=48 {out}"},
      // Large levels: the Exp-Golomb suffix of coeff_abs_level_minus1.
      {"cb420qp1", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                   "-x264-params keyint=1:cabac=1:qp=1 {out}"},
      {"cb420odd", "ffmpeg -f lavfi -i testsrc2=size=1912x1084:rate=25 -frames:v 1 -c:v libx264 -preset veryfast "
                   "-x264-params keyint=1:cabac=1 {out}"},
      {"cb420mbaff", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -c:v libx264 -preset medium "
                     "-x264-params keyint=1:cabac=1:interlaced=1:tff=1 {out}"},
      // Combed fields: x264 mixes field and frame pairs, so a block's left
      // neighbour lies in a pair of the other structure; no 8x8 transform
      // and a middling QP leave both coded and uncoded 4x4 blocks there.
      {"cb420mbaffmix", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=50 -vf tinterlace=interleave_top -frames:v 2 "
                        "-c:v libx264 -preset medium -x264-params keyint=1:cabac=1:interlaced=1:tff=1:8x8dct=0:qp=26 {out}"},
      {"cb422mbaffmix", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=50 -vf tinterlace=interleave_top -frames:v 2 "
                        "-pix_fmt yuv422p10le -c:v libx264 -preset medium "
                        "-x264-params keyint=1:cabac=1:interlaced=1:bff=1:8x8dct=0:qp=30 {out}"},
      {"cb422", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv422p -c:v libx264 "
                "-preset medium -x264-params keyint=1:cabac=1 {out}"},
      {"cb420p10", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv420p10le -c:v libx264 "
                   "-preset medium -x264-params keyint=1:cabac=1 {out}"},
      {"cb422p10", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 "
                   "-preset medium -x264-params keyint=1:cabac=1:cqm=jvt {out}"},
      {"cb422mbaff", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 "
                     "-preset medium -x264-params keyint=1:cabac=1:interlaced=1:bff=1:slices=3 {out}"},
      {"cb422p10hd", "ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 "
                     "-preset veryfast -x264-params keyint=1:cabac=1:slices=8 {out}"},
      {"cb422p10uhd", "ffmpeg -f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v 1 -pix_fmt yuv422p10le -c:v libx264 "
                      "-preset ultrafast -level 5.2 -x264-params keyint=1:cabac=1:slices=8 {out}"},
      {"cb444", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv444p -c:v libx264 "
                "-preset ultrafast -x264-params keyint=1:cabac=1 {out}"},
      {"cbgray", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 -pix_fmt gray -c:v libx264 "
                 "-preset ultrafast -x264-params keyint=1:cabac=1 {out}"},
      {"avci50i", "ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 1 -pix_fmt yuv420p10le -c:v libx264 "
                  "-avcintra-class 50 -flags +ildct+ilme -x264-params interlaced=1:tff=1 -vf scale=1440:1080 {out}"},
      {"avci50p720", "ffmpeg -f lavfi -i testsrc2=size=1280x720:rate=50 -frames:v 1 -pix_fmt yuv420p10le "
                     "-c:v libx264 -avcintra-class 50 -vf scale=960:720 {out}"},
      // P pictures only (bframes=0): one reference, several with 4x4
      // sub-partitions, explicit weights over a fade, 10-bit 4:2:2, slices
      // and no 8x8 transform at 720p, and a height the macroblocks overhang.
      {"pref1", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v libx264 -preset medium "
                "-x264-params bframes=0:ref=1:weightp=0 {out}"},
      {"pref4all", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -c:v libx264 -preset slower "
                   "-x264-params bframes=0:ref=4:weightp=0:partitions=all:keyint=6 {out}"},
      {"pweight", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25,fade=in:0:10 -frames:v 10 -c:v libx264 "
                  "-preset medium -x264-params bframes=0:ref=3:weightp=2 {out}"},
      {"p422", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25,fade=in:0:8 -frames:v 8 -pix_fmt yuv422p10le "
               "-c:v libx264 -preset medium -x264-params bframes=0:ref=2:weightp=2 {out}"},
      {"p10", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -pix_fmt yuv420p10le -c:v libx264 "
              "-preset medium -x264-params bframes=0:ref=3:partitions=all {out}"},
      {"pslices720", "ffmpeg -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 4 -c:v libx264 -preset veryfast "
                     "-x264-params bframes=0:ref=2:slices=4:8x8dct=0 {out}"},
      {"podd", "ffmpeg -f lavfi -i testsrc2=size=352x200:rate=25 -frames:v 8 -c:v libx264 -preset medium "
               "-x264-params bframes=0:ref=2:qp=45 {out}"},
      // QPs (10 to 15) under the lowest that deblocks (16), raised to it by
      // the filter offsets.
      {"plowqpoffsets", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -c:v libx264 -preset veryfast "
                        "-x264-params bframes=2:qp=13:deblock=2,1 {out}"},
      // B pictures with spatial direct prediction: a pyramid over several
      // references, implicit weights (weightb), every partition at 10-bit
      // 4:2:2.
      {"bspatial", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -c:v libx264 -preset medium "
                   "-x264-params bframes=3:b-pyramid=normal:ref=4:direct=spatial:weightb=0:weightp=0 {out}"},
      {"bimplicit", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25,fade=in:0:12 -frames:v 12 -c:v libx264 "
                    "-preset medium -x264-params bframes=2:ref=3:direct=spatial:weightb=1:weightp=2 {out}"},
      {"b422all", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 10 -pix_fmt yuv422p10le -c:v libx264 "
                  "-preset slower -x264-params bframes=3:b-adapt=2:ref=3:direct=spatial:partitions=all {out}"},
      // IDR pictures at 0 and 6 only, P pictures between (a dropped one).
      {"pgop6", "ffmpeg -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12 -c:v libx264 -preset medium "
                "-x264-params bframes=0:ref=2:keyint=6:min-keyint=6:scenecut=0 {out}"},
      // Temporal direct over a pyramid with implicit weights; direct=auto
      // without the 8x8 transform.
      // The picture moving up 20 rows a picture: vectors reaching rows
      // below the block, temporal direct from the co-located record, while
      // several workers decode the references.
      {"bdownward", "ffmpeg -f lavfi -i testsrc2=size=320x960:rate=25,crop=320:240:0:n*20 -frames:v 12 -c:v libx264 "
                    "-preset medium -x264-params bframes=3:b-pyramid=normal:ref=3:direct=temporal:me=umh:merange=32 "
                    "{out}"},
      {"btemporal", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -c:v libx264 -preset medium "
                    "-x264-params bframes=3:b-pyramid=normal:ref=4:direct=temporal:weightb=1 {out}"},
      {"bauto", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -c:v libx264 -preset medium "
                "-x264-params bframes=2:direct=auto:ref=3:partitions=all:8x8dct=0 {out}"},
      // Intra macroblocks in P and B pictures under rows already deblocked
      // while the next row decodes: a cut the encoder codes as a P picture
      // (no scene-cut detection) over slices, and a moving column of intra
      // refresh.
      {"pcut", "ffmpeg -f lavfi -i \"testsrc2=s=320x240:r=25:d=0.28[a];testsrc=s=320x240:r=25:d=0.28[b];[a][b]concat[out0]\" "
               "-frames:v 14 -pix_fmt yuv420p -c:v libx264 -preset medium -x264-params bframes=2:ref=3:scenecut=0:slices=3 "
               "{out}"},
      {"prefresh", "ffmpeg -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 12 -c:v libx264 -preset medium "
                   "-x264-params bframes=2:ref=2:intra-refresh=1:keyint=6 {out}"},
      // The x264 program itself, fed by ffmpeg ({file}: the stream written).
      {"x264pyr", "ffmpeg -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 26 -f yuv4mpegpipe - | x264 --quiet "
                  "--demuxer y4m --bframes 3 --b-pyramid normal --ref 4 --weightp 2 --slices 3 --keyint 13 "
                  "-o {file} -"},
      {"x264pd", "ffmpeg -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 8 -f yuv4mpegpipe - | x264 --quiet "
                 "--demuxer y4m --pulldown double --bframes 2 --keyint 5 -o {file} -"},
      {"x264pd1", "ffmpeg -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 8 -f yuv4mpegpipe - | x264 --quiet "
                  "--demuxer y4m --pulldown double --bframes 0 --slices 2 -o {file} -"},
      {"x264tff", "ffmpeg -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 14 -f yuv4mpegpipe - | x264 --quiet "
                  "--demuxer y4m --tff --bframes 2 --b-pyramid normal --ref 3 -o {file} -"},
  };
  return r;
}

// The stream of a recipe, made on first use; empty when ffmpeg failed.
inline std::string stream(const std::string& name)
{
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  for (const Recipe& r : recipes()) {
    if (name != r.name) continue;
    // Made once for every process of the run (CTest runs each case in one).
    const std::string out = workDir() + "/" + name + ".h264";
    const bool ok = lumrixtest::madeOnceAt(std::string("idec stream ") + r.command, out, [&](const std::string& path) {
      std::string cmd = r.command;
      if (cmd.find("{out}") != std::string::npos)
        cmd.replace(cmd.find("{out}"), 5, "-y '" + path + "'");
      else
        cmd.replace(cmd.find("{file}"), 6, "'" + path + "'");
      cmd.insert(cmd.find(' '), " -hide_banner -loglevel error");
      return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    });
    return made[name] = ok ? out : std::string();
  }
  return made[name] = std::string();
}

// A stream made by a shell command ({out}: the file it writes), once per
// run for every test process (the command names the file in the cache),
// linked into the work folder; empty when the command failed.
inline std::string madeStream(const std::string& command)
{
  char name[32];
  snprintf(name, sizeof name, "made-%016zx.h264", std::hash<std::string>()(command));
  const std::string path = workDir() + "/" + name;
  const bool ok = lumrixtest::madeOnceAt(command, path, [&](const std::string& out) {
    std::string cmd = command;
    for (size_t at; (at = cmd.find("{out}")) != std::string::npos;) cmd.replace(at, 5, "'" + out + "'");
    return system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
  });
  return ok ? path : std::string();
}

inline Bytes bytesOf(const std::string& path)
{
  const std::string s = lumrixtest::slurp(path);
  return Bytes(s.begin(), s.end());
}

// "key=value" lines of ffprobe's stream section.
inline std::map<std::string, std::string> probeStream(const std::string& path)
{
  std::map<std::string, std::string> kv;
  const std::string out = lumrixtest::run("ffprobe -v error -select_streams v:0 -show_streams '" + path + "'");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return kv;
}

} // namespace idectest
