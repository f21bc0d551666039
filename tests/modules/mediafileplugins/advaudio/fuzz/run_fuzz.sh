#!/bin/sh
# Makes a seed corpus of small sox and ffmpeg WAV, BWF and ADTS files, then
# fuzzes for a fixed time. $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-15}
mkdir -p "$work/corpus" "$work/seeds"
if [ -z "$(ls -A "$work/seeds")" ]; then
  seed() { name=$1; shift; ffmpeg -nostdin -v error -y "$@" "$work/seeds/$name" || rm -f "$work/seeds/$name"; }
  snd="-f lavfi -i sine=r=8000:d=0.05"
  seed s16.wav $snd -ac 2 -c:a pcm_s16le
  seed s24x6.wav $snd -ac 6 -c:a pcm_s24le
  seed f32.wav $snd -ac 2 -c:a pcm_f32le
  seed bext.wav $snd -ac 2 -c:a pcm_s16le -write_bext 1 -metadata time_reference=172800000 -metadata description=sSPEED=025.000-ND
  seed adts.aac $snd -ac 2 -c:a aac -write_id3v2 1
fi
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
