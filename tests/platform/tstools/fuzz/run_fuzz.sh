#!/bin/sh
# Makes a seed corpus of small ffmpeg transport streams, then fuzzes for a
# fixed time. $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-20}
mkdir -p "$work/corpus" "$work/seeds"
# Each seed is made once (kept in the work folder).
seed() { name=$1; shift; [ -e "$work/seeds/$name" ] && return 0
  ffmpeg -nostdin -v error -y "$@" "$work/seeds/$name" || rm -f "$work/seeds/$name"; }
pic="-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2"
seed h264.ts $pic -c:v libx264 -g 3 -bf 1 -f mpegts
seed h264_il.ts $pic -c:v libx264 -flags +ildct+ilme -g 3 -f mpegts
seed mpeg2.ts $pic -c:v mpeg2video -g 2 -f mpegts
seed h264.m2ts $pic -c:v libx264 -g 3 -mpegts_m2ts_mode 1 -f mpegts
seed h265.ts $pic -c:v libx265 -x265-params log-level=error:keyint=3 -f mpegts
snd="-f lavfi -i sine=sample_rate=48000:duration=0.1"
seed aac.ts $snd -c:a aac -f mpegts
seed ac3.ts $snd -c:a ac3 -f mpegts
seed mp2.ts $snd -c:a mp2 -f mpegts
seed s302m.ts $snd -ac 2 -c:a s302m -strict -2 -f mpegts
[ -e "$work/seeds/media.m3u8" ] || printf '#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=AES-128,URI="k.bin",IV=0x0102\n#EXTINF:2.0,\n#EXT-X-BYTERANGE:1000@0\na.ts\n#EXT-X-BYTERANGE:500\na.ts\n#EXT-X-ENDLIST\n' > "$work/seeds/media.m3u8"
[ -e "$work/seeds/master.m3u8" ] || printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=320x240\nlow/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nhttp://x/high.m3u8\n' > "$work/seeds/master.m3u8"
# Slices (64 KB, the longest input) of streams of ordinary size: cut inside
# a group of pictures at odd packet and byte offsets, across the joins of
# files whose clock jumps on and back, HEVC, M2TS, interlaced MPEG-2 with
# sound.
big="$work/big"
mkdir -p "$big"
src() { name=$1; shift; [ -e "$big/$name" ] || ffmpeg -nostdin -v error -y "$@" "$big/$name" || rm -f "$big/$name"; }
slice() { # name source byte-offset
  [ -e "$work/seeds/$1" ] || [ ! -e "$big/$2" ] || tail -c +$(($3 + 1)) "$big/$2" | head -c 65536 > "$work/seeds/$1"; }
v="-f lavfi -i testsrc2=size=320x240:rate=25"
src h264.ts $v -t 30 -c:v libx264 -preset veryfast -bf 3 -g 25 -f mpegts
src a.ts $v -t 4 -c:v libx264 -preset veryfast -bf 3 -g 25 -f mpegts
src b.ts -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -c:v libx264 -preset veryfast -bf 3 -g 25 -output_ts_offset 100 -f mpegts
src hevc.ts $v -t 20 -c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=3:keyint=25 -f mpegts
src m2ts.m2ts $v -t 10 -c:v libx264 -preset veryfast -bf 3 -g 25 -mpegts_m2ts_mode 1 -f mpegts
src mpeg2.ts -f lavfi -i testsrc2=size=720x576:rate=25 -t 3 -f lavfi -i sine=sample_rate=48000 -t 3 -map 0:v -map 1:a \
  -c:v mpeg2video -b:v 6M -bf 2 -g 12 -flags +ildct+ilme -c:a mp2 -f mpegts
if [ -e "$big/a.ts" ] && [ -e "$big/b.ts" ]; then
  [ -e "$big/forward.ts" ] || cat "$big/a.ts" "$big/b.ts" > "$big/forward.ts"
  [ -e "$big/backward.ts" ] || cat "$big/b.ts" "$big/a.ts" > "$big/backward.ts"
  sa=$(wc -c < "$big/a.ts"); sb=$(wc -c < "$big/b.ts")
  slice join_forward.ts forward.ts $((sa - 188 * 174))
  slice join_backward.ts backward.ts $((sb - 188 * 174))
fi
slice cut_mid_gop.ts h264.ts $((188 * 1001))
slice cut_odd_byte.ts h264.ts $((188 * 2001 + 55))
slice hevc_mid.ts hevc.ts $((188 * 777))
slice m2ts_mid.m2ts m2ts.m2ts $((192 * 999))
slice mpeg2_sound.ts mpeg2.ts $((188 * 501))
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
