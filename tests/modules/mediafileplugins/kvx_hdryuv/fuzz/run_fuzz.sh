#!/bin/sh
# Seeds of descriptors as the raw picture tests write them and raw file
# names, then fuzzes for a fixed time. $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-15}
mkdir -p "$work/corpus" "$work/seeds"
if [ -z "$(ls -A "$work/seeds")" ]; then
  printf '%%COLOR FORMAT\nyuv422_10le\n%%IMAGE SIZE\n1080 1920\n%%FRAME RATE\n29.97i\n%%FRAME COUNT\n30\n%%HEADER OFFSET\n0\n%%VIDEO FILE\nclip.yuv\n%%AUDIO FILE\nclip.wav\n%%TIMECODE\n01:00:00;00\n' > "$work/seeds/v210.khdr"
  printf '%%COLOR FORMAT\nrgb48\n%%IMAGE SIZE\n240 320\n%%FRAME RATE\n48\n%%PITCH\n1920\n%%ALIGNMENT\n4096\n%%MAX SEGMENT\n100\n' > "$work/seeds/rgb.khdr"
  printf 'news_480i.v210\n' > "$work/seeds/name1"
  printf 'x_packedv210_720p59.bin\n' > "$work/seeds/name2"
  printf 'clip_1080i_29i_yuy2_l.yuv\n' > "$work/seeds/name3"
  # A Magic Lantern footer of 64x32 pictures, 3 frames at 25/s, 112-byte lines.
  z8='\0\0\0\0\0\0\0\0'
  printf "RAWM\100\0\040\0\0\016\0\0\003\0\0\0\0\0\0\0\250\141\0\0${z8}\001\0\0\0\0\0\0\0\040\0\0\0\100\0\0\0\160\0\0\0" > "$work/seeds/ml"
  # A 20-byte IO Industries header: 64x48, 16 bits, 4 frames.
  printf '\100\0\0\0\060\0\0\0\020\0\0\0\004\0\0\0\0\0\0\0' > "$work/seeds/io"
  # An HDCAM SR group: sizes 3, 2, 0 ... then the two frames.
  printf '\003\0\0\0\002\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0abcde' > "$work/seeds/sr"
  # ffmpeg's DPX picture of 4x2 red pixels (10-bit RGB, big endian).
  cp "$(dirname "$0")/seed_rgb10_be.dpx" "$work/seeds/"
  # ImageMagick's Cineon picture of 12x4 pixels (10-bit codes, big endian).
  cp "$(dirname "$0")/seed_rgb10.cin" "$work/seeds/"
fi
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
