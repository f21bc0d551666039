#!/bin/sh
# Makes a seed corpus of small ffmpeg MOV and MP4 files, then fuzzes for a
# fixed time; inputs that once failed (regressions/) run first every time.
# $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-20}
mkdir -p "$work/corpus" "$work/seeds"
if [ -z "$(ls -A "$work/seeds")" ]; then
  seed() { name=$1; shift; ffmpeg -nostdin -v error -y "$@" "$work/seeds/$name" || rm -f "$work/seeds/$name"; }
  pic="-f lavfi -i testsrc=size=32x24:rate=25 -f lavfi -i sine=r=8000 -t 0.2"
  seed h264.mp4 $pic -c:v libx264 -bf 2 -g 3 -c:a aac
  seed h264.mov $pic -c:v libx264 -bf 1 -c:a pcm_s16le
  seed mjpeg.mov $pic -c:v mjpeg -c:a pcm_s24be
  seed ima4.mov $pic -c:v rawvideo -pix_fmt uyvy422 -c:a adpcm_ima_qt
  seed fl32.mov $pic -c:v mjpeg -c:a pcm_f32le
  seed faststart.mp4 $pic -c:v mpeg4 -c:a aac -movflags +faststart
  seed meta.mov $pic -c:v mjpeg -c:a pcm_s16le -metadata title=T -metadata artist=A -timecode 01:00:00:00
  seed meta.m4a -f lavfi -i sine=r=8000 -t 0.2 -c:a aac -f ipod -metadata title=T -metadata track=3
  seed pcm.avi $pic -c:v mjpeg -c:a pcm_s16le -metadata title=T
  seed ulaw.avi $pic -c:v mpeg4 -c:a pcm_mulaw -ac 1
fi
export TMPDIR="$work"
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" "$work/seeds" "$(dirname "$0")/regressions"
