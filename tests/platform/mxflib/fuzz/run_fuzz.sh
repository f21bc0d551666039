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
# Seeds of an ordinary file: 64 KB slices of a 30 s long-GOP SD file with
# sound (its head, a body partition with its index segment, the end of a
# copy cut at 60 %: no footer), made once; each is remade only when missing.
if [ ! -e "$work/seeds/long_head.mxf" ] && command -v python3 >/dev/null; then
  long="$work/long.mxf"
  if ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i sine=r=48000 -t 30 \
      -c:v mpeg2video -b:v 4M -g 15 -bf 2 -c:a pcm_s16le -timecode '00:00:30;00' -f mxf "$long"; then
    python3 - "$long" "$work/seeds" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
n = 65536
partition = bytes.fromhex('060e2b34020501010d01020101')
body = [i for i in range(16, len(data)) if data.startswith(partition, i) and data[i + 13] == 3]
open(out + '/long_head.mxf', 'wb').write(data[:n])
if len(body) > 1:
    open(out + '/long_body.mxf', 'wb').write(data[body[len(body) // 2]:][:n])
cut = data[:len(data) * 6 // 10]
open(out + '/long_cut_end.mxf', 'wb').write(cut[-n:])
PY
  fi
  rm -f "$long"
fi
# Inputs earlier runs found faults with are seeds too (finds/ beside this).
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" "$work/seeds" "$(dirname "$0")/finds"
