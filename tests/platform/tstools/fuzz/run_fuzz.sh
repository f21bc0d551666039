#!/bin/sh
# Makes a seed corpus of small ffmpeg transport streams, then fuzzes for a
# fixed time. $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-20}
mkdir -p "$work/corpus" "$work/seeds"
if [ -z "$(ls -A "$work/seeds")" ]; then
  seed() { name=$1; shift; ffmpeg -nostdin -v error -y "$@" "$work/seeds/$name" || rm -f "$work/seeds/$name"; }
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
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=AES-128,URI="k.bin",IV=0x0102\n#EXTINF:2.0,\n#EXT-X-BYTERANGE:1000@0\na.ts\n#EXT-X-BYTERANGE:500\na.ts\n#EXT-X-ENDLIST\n' > "$work/seeds/media.m3u8"
  printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=320x240\nlow/index.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nhttp://x/high.m3u8\n' > "$work/seeds/master.m3u8"
fi
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
