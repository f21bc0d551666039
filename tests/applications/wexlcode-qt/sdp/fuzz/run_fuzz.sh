#!/bin/sh
# Seeds of every line type and the attributes the transport reads, then a
# fixed-time run. $1 fuzzer, $2 work folder, $3 seconds
set -e
fuzzer=$1; work=$2; secs=${3:-15}
mkdir -p "$work/corpus" "$work/seeds"
printf 'v=0\no=- 1 1 IN IP4 10.0.0.1\ns=Seed\ni=info\nu=http://x\ne=a@b\np=+1\nc=IN IP4 224.2.1.1/127\nb=AS:200\nt=0 0\nr=7d 1h 0 25h\nz=0 -1h\nk=clear:key\na=recvonly\nm=video 5004/2 RTP/AVP 96 97\nc=IN IP4 239.1.1.1/64/3\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z2QADazZQUH7ARAAAAMAEAAAAwMg8UKZYA==,aOvjyyLA;profile-level-id=64000D\na=cdsc:1 audio RTP/AVP 100 101\na=cpar:a=fmtp:100 0-15,66\nm=audio 5006 RTP/SAVP 97\na=rtpmap:97 MPEG4-GENERIC/48000/2\na=fmtp:97 profile-level-id=1;mode=AAC-hbr;config=1190\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4 FEC_ORDER=FEC_SRTP\na=rtcp-xr:pkt-loss-rle=10 stat-summary=loss,dup\na=silenceSupp:on - - No SID -\n' > "$work/seeds/all.sdp"
printf 'v=0\no=- 0 0 IN IP4 127.0.0.1\ns=No Name\nt=0 0\nm=audio $/$ AAL2/ITU 1 AAL2/ATMF 2\nc=ATM\na=fmtp:96 CIF=1;QCIF=2;MAXBR=0;CUSTOM=352,288,2;PAR=12:11;P=1,3;K=2\n' > "$work/seeds/aal2.sdp"
exec "$fuzzer" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 "$work/corpus" "$work/seeds"
