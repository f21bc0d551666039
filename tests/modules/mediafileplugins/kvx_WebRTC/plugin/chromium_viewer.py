#!/usr/bin/python3
"""Opens a viewer page (the built-in one, or a test page of its own) in
headless Chromium and waits until the picture and the sound arrive. Prints
one JSON line with videoWidth, the decoded picture count, the audio packet
count, the page's signalLog (the signalling texts it took, when it keeps
them), the payload type and format parameters of the video it receives
and the H.264 profile-level-ids the browser receives, and saves a
screenshot of the video element ("-": none).
Arguments: page URL, screenshot path, seconds. Options: --spki HASH trusts
a server certificate by its key's base64 SHA-256 (a test CA's server);
--progress FILE keeps the latest numbers in FILE while waiting; --until FILE
waits until FILE exists instead of until the numbers are reached."""
import argparse
import json
import os
import shutil
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ap = argparse.ArgumentParser()
ap.add_argument("url")
ap.add_argument("shot")
ap.add_argument("limit", type=float)
ap.add_argument("--spki")
ap.add_argument("--progress")
ap.add_argument("--until")
args = ap.parse_args()
opts = webdriver.ChromeOptions()
opts.binary_location = "/usr/bin/chromium"
# Loopback candidates are used and told as addresses, not mDNS names: the
# test pages meet the host over 127.0.0.1.
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,1000",
          "--autoplay-policy=no-user-gesture-required", "--disable-dev-shm-usage",
          "--hide-scrollbars", "--mute-audio", "--allow-loopback-in-peer-connection",
          "--disable-features=WebRtcHideLocalIpsWithMdns"):
    opts.add_argument(a)
if args.spki:
    opts.add_argument("--ignore-certificate-errors-spki-list=" + args.spki)
# Chromium keeps its single-instance socket in a folder of TMPDIR that it
# leaves behind when chromedriver's quit ends it: this run's temporary files
# go into a folder of the script's, removed at the end.
scratch = tempfile.mkdtemp(prefix="lumrix-chromium-")
os.environ["TMPDIR"] = scratch
try:
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
except BaseException:
    shutil.rmtree(scratch, ignore_errors=True)
    raise
stats_js = """
const done = arguments[arguments.length - 1];
const log = typeof signalLog === 'undefined' ? [] : signalLog;
if (!pc) { done({width: 0, frames: 0, audio: 0, signal: log}); return; }
pc.getStats().then(s => {
  let frames = 0, audio = 0, codec = null;
  s.forEach(r => {
    if (r.type !== 'inbound-rtp') return;
    if (r.kind === 'video') {
      frames = r.framesDecoded || 0;
      const c = r.codecId && s.get(r.codecId);
      if (c) codec = {payloadType: c.payloadType, fmtp: c.sdpFmtpLine || ''};
    }
    if (r.kind === 'audio') audio = r.packetsReceived || 0;
  });
  done({width: video.videoWidth, frames: frames, audio: audio, signal: log, videoCodec: codec});
});
"""
result = {"width": 0, "frames": 0, "audio": 0, "signal": []}
h264 = []
try:
    driver.get(args.url)
    # A browser answers only the H.264 profiles it lists for receiving.
    h264 = driver.execute_script(
        "return RTCRtpReceiver.getCapabilities('video').codecs"
        ".filter(c => c.mimeType === 'video/H264' && c.sdpFmtpLine)"
        ".map(c => (c.sdpFmtpLine.match(/profile-level-id=([0-9a-fA-F]{6})/) || [])[1]).filter(x => x);")
    # The limit is the test's bound on the page reaching the numbers, not a pause.
    end = time.monotonic() + args.limit
    while time.monotonic() < end:
        result = driver.execute_async_script(stats_js)
        if args.progress:
            with open(args.progress + ".new", "w") as f:
                f.write(json.dumps(result) + "\n")
            os.replace(args.progress + ".new", args.progress)
        if args.until:
            if os.path.exists(args.until):
                break
        elif result["width"] == 1280 and result["frames"] >= 60 and result["audio"] >= 100:
            break
    if args.shot != "-":
        # Controls hidden and the element at the picture size, so the
        # screenshot holds the picture pixel for pixel.
        driver.execute_script("video.controls = false; video.style.width = '1280px'; video.style.height = '720px';")
        driver.find_element(By.ID, "v").screenshot(args.shot)
finally:
    try:
        driver.quit()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
result["h264"] = h264
print(json.dumps(result))
