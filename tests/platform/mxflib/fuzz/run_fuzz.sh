#!/bin/sh
# Makes a seed corpus of small ffmpeg MXF files, then fuzzes for a fixed time.
# $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-20}
mkdir -p "$work/corpus" "$work/seeds"
# Seeds: one small file of each essence kind ffmpeg writes (a tool missing
# leaves its seed out; the corpus folder keeps what runs found).
if [ -z "$(ls -A "$work/seeds")" ]; then
  seed() { name=$1; shift; ffmpeg -nostdin -v error -y "$@" "$work/seeds/$name.mxf" || rm -f "$work/seeds/$name.mxf"; }
  pic="-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=r=48000 -t 0.12"
  sd="-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -t 0.04"
  seed op1a $pic -c:v mpeg2video -g 2 -c:a pcm_s16le -f mxf
  seed op1a_tc $pic -c:v mpeg2video -g 1 -an -timecode 01:00:00:00 -f mxf
  seed j2k $pic -c:v jpeg2000 -an -f mxf
  seed h264 $pic -c:v libx264 -g 3 -bf 1 -c:a pcm_s24le -f mxf
  seed h264_2997 -f lavfi -i testsrc=size=64x48:rate=30000/1001 -f lavfi -i sine=r=48000 -t 0.2 -c:v libx264 -c:a pcm_s16le -f mxf
  seed prores $pic -c:v prores_ks -an -f mxf
  seed dnxhr -f lavfi -i testsrc=size=256x128:rate=25 -t 0.04 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -f mxf
  seed dv $sd -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f mxf
  seed d10 $sd -vf scale=720:608 -c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 30M -minrate 30M -maxrate 30M \
    -bufsize 1200000 -rc_init_occupancy 1200000 -c:a pcm_s16le -f mxf_d10
  seed opatom_sound -f lavfi -i sine=r=48000 -t 0.1 -c:a pcm_s16le -f mxf_opatom
fi
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
