#!/bin/sh
# Makes a seed corpus of small ffmpeg MXF files, then fuzzes for a fixed time.
# $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-20}
mkdir -p "$work/corpus" "$work/seeds"
if [ -z "$(ls -A "$work/seeds")" ]; then
  src="-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=r=48000 -t 0.12"
  ffmpeg -nostdin -v error -y $src -c:v mpeg2video -g 2 -c:a pcm_s16le -f mxf "$work/seeds/op1a.mxf"
  ffmpeg -nostdin -v error -y $src -c:v mpeg2video -g 1 -an -timecode 01:00:00:00 -f mxf "$work/seeds/op1a_tc.mxf"
  ffmpeg -nostdin -v error -y $src -c:v jpeg2000 -an -f mxf "$work/seeds/j2k.mxf"
fi
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -max_len=20000 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
