#!/bin/sh
# Makes seed indexes of a small ffmpeg MXF in every form, then fuzzes for a
# fixed time. $1 fuzzer, $2 work folder, $3 seconds, $4 mkmxfidx
set -e
fuzzer=$1; work=$2; secs=${3:-20}; mk=$4
mkdir -p "$work/corpus" "$work/seeds"
if [ -z "$(ls -A "$work/seeds")" ] && [ -x "$mk" ]; then
  if ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=r=48000 -t 0.12 \
      -c:v mpeg2video -g 2 -c:a pcm_s24le -timecode 01:00:00:00 -f mxf "$work/seed.mxf"; then
    for form in klv gzip gzip172 xft1a xft1b; do "$mk" "$work/seed.mxf" "$work/seeds/$form" $form || true; done
  fi
  rm -f "$work/seed.mxf"
fi
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -max_len=65536 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
