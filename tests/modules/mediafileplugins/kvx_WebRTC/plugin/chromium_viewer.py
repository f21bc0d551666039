#!/usr/bin/python3
"""Opens the built-in viewer page in headless Chromium and waits until the
picture and the sound arrive. Prints one JSON line with videoWidth, the
decoded picture count and the audio packet count, and saves a screenshot of
the video element. Arguments: page URL, screenshot path, seconds."""
import json
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

url, shot, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
opts = webdriver.ChromeOptions()
opts.binary_location = "/usr/bin/chromium"
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,1000",
          "--autoplay-policy=no-user-gesture-required", "--disable-dev-shm-usage",
          "--hide-scrollbars", "--mute-audio"):
    opts.add_argument(a)
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
stats_js = """
const done = arguments[arguments.length - 1];
if (!pc) { done({width: 0, frames: 0, audio: 0}); return; }
pc.getStats().then(s => {
  let frames = 0, audio = 0;
  s.forEach(r => {
    if (r.type !== 'inbound-rtp') return;
    if (r.kind === 'video') frames = r.framesDecoded || 0;
    if (r.kind === 'audio') audio = r.packetsReceived || 0;
  });
  done({width: video.videoWidth, frames: frames, audio: audio});
});
"""
result = {"width": 0, "frames": 0, "audio": 0}
try:
    driver.get(url)
    # The limit is the test's bound on the page reaching the numbers, not a pause.
    end = time.monotonic() + limit
    while time.monotonic() < end:
        result = driver.execute_async_script(stats_js)
        if result["width"] == 1280 and result["frames"] >= 60 and result["audio"] >= 100:
            break
    # Controls hidden and the element at the picture size, so the screenshot
    # holds the picture pixel for pixel.
    driver.execute_script("video.controls = false; video.style.width = '1280px'; video.style.height = '720px';")
    driver.find_element(By.ID, "v").screenshot(shot)
finally:
    driver.quit()
print(json.dumps(result))
