#!/bin/sh
# Makes a seed corpus of records of several layouts (ffmpeg's JPEG, format A
# from its mjpegadump filter), then fuzzes for a fixed time.
# $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-20}
mkdir -p "$work/corpus" "$work/seeds"
if [ -z "$(ls -A "$work/seeds")" ]; then
  seed() { name=$1; shift; ffmpeg -nostdin -v error -y "$@" "$work/seeds/$name.raw" || rm -f "$work/seeds/$name.raw"; }
  pic="-f lavfi -i testsrc2=size=64x48 -frames:v 1 -pix_fmt yuvj422p -c:v mjpeg"
  seed plain $pic -f mjpeg
  seed fielda -f lavfi -i testsrc2=size=64x48 -vf field=top -frames:v 1 -pix_fmt yuvj422p -c:v mjpeg -f mjpeg
  seed formata $pic -bsf:v mjpegadump -f mjpeg
  # A full-size two-field record whose fields carry their own Huffman tables.
  sd="-f lavfi -i testsrc2=size=720x486 -frames:v 1 -pix_fmt yuvj422p -c:v mjpeg -huffman optimal -f mjpeg"
  seed fieldb $sd -vf field=bottom && seed fieldt $sd -vf field=top &&
    cat "$work/seeds/fieldb.raw" "$work/seeds/fieldt.raw" > "$work/seeds/twofield.raw" &&
    rm -f "$work/seeds/fieldb.raw" "$work/seeds/fieldt.raw"
  # A pick byte in front of each record.
  for f in "$work"/seeds/*.raw; do
    [ -e "$f" ] || continue
    { printf '\001'; cat "$f"; } > "${f%.raw}.bin" && rm -f "$f"
  done
fi
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
