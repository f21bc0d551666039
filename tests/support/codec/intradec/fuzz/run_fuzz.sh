#!/bin/sh
# Makes a seed corpus of small x264 streams of several flavours, then
# fuzzes for a fixed time.
# $1 fuzzer, $2 work folder, $3 seconds, $4 (optional) the bytes put before
# each seed stream, as printf's escapes (a target's control header)
set -e
fuzzer=$1; work=$2; secs=${3:-20}; head=${4:-}
mkdir -p "$work/corpus" "$work/seeds"
if [ -z "$(ls -A "$work/seeds")" ]; then
  seed() {
    name=$1; shift
    if ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 "$@" -f h264 "$work/seeds/$name.raw"; then
      { printf "$head"; cat "$work/seeds/$name.raw"; } > "$work/seeds/$name.h264"
    fi
    rm -f "$work/seeds/$name.raw"
  }
  seed ipb -frames:v 6 -c:v libx264 -preset veryfast -x264-params bframes=3:b-pyramid=normal:ref=4:weightp=2
  seed hrd -frames:v 4 -c:v libx264 -b:v 100k -maxrate 100k -bufsize 200k -x264-params nal-hrd=vbr:pic-struct=1
  seed mbaff -frames:v 4 -c:v libx264 -flags +ildct+ilme -x264-params interlaced=1
  seed intra422 -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 -x264-params keyint=1
  seed cavlc420 -frames:v 2 -c:v libx264 -preset medium -x264-params keyint=1:cabac=0
  seed cavlc444 -frames:v 2 -pix_fmt yuv444p10le -c:v libx264 -preset medium -x264-params keyint=1:cabac=0:cqm=jvt
  seed cavlcmbaff -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 -preset medium -x264-params keyint=1:cabac=0:interlaced=1
  seed cabacmbaff -frames:v 2 -pix_fmt yuv422p10le -c:v libx264 -preset medium -x264-params keyint=1:cabac=1:interlaced=1:slices=2
  seed cabacqp1 -frames:v 2 -c:v libx264 -preset medium -x264-params keyint=1:cabac=1:qp=1:8x8dct=1
  seed meta -frames:v 2 -c:v libx264 -bsf:v h264_metadata=crop_left=8:video_full_range_flag=1:colour_primaries=9:level=4.1
  seed cabacpb -frames:v 6 -pix_fmt yuv422p10le -c:v libx264 -preset slower -x264-params bframes=3:partitions=all:direct=auto:slices=2
fi
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
