#!/usr/bin/env python3
"""A host program writing the shared-memory exchange section (stdlib mmap on
/dev/shm). It writes one step for every byte it reads on stdin, so the
test paces it:

  shm_writer.py NAME FRAMES AUDIO_RAW
    steps 1..FRAMES: a 1920x1080 uyvy422 testsrc2 picture (from ffmpeg) and
    1920 samples of 8 channels of 16-bit sound from AUDIO_RAW behind it;
    then one 3840x2160 v210 picture;
    then a header claiming more picture bytes than the section holds;
    then a picture whose sound header claims 64 channels.
"""
import mmap
import os
import struct
import subprocess
import sys

SECTION = 70916224
PAYLOAD = 9216
PAYLOAD_BYTES = SECTION - PAYLOAD


def fourcc(s):
    return (ord(s[0]) << 24) | (ord(s[1]) << 16) | (ord(s[2]) << 8) | ord(s[3])


def main():
    name, frames, audio_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    path = "/dev/shm/" + name
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    os.ftruncate(fd, SECTION)
    view = mmap.mmap(fd, SECTION, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
    audio = open(audio_path, "rb").read()
    stamp = [0]

    def put_stamp(offset, value):
        # One four-byte store: struct.pack_into clears its field before it
        # writes the bytes, so a reader could see a stamp of 0 in between.
        view[offset:offset + 4] = struct.pack("<I", value)

    def step():
        if not sys.stdin.buffer.read(1):
            sys.exit(0)

    def video(picture, width, height, code, rate, scale, number):
        view[PAYLOAD:PAYLOAD + len(picture)] = picture
        struct.pack_into("<IiiIIIII", view, 2052, len(picture), width, height, 16, rate, scale, code, 0)
        struct.pack_into("<IIIII", view, 3124, number, number, 0, number, 0)
        struct.pack_into("<II", view, 3160, 0, 0)
        stamp[0] += 1
        put_stamp(2048, stamp[0])

    def sound(at, block, channels, samples, bits=16):
        view[PAYLOAD + at:PAYLOAD + at + len(block)] = block
        struct.pack_into("<IIIII", view, 8196, len(block), 48000, bits, channels, samples)
        put_stamp(8192, stamp[0])

    ff = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                           "testsrc2=size=1920x1080:rate=25", "-frames:v", str(frames),
                           "-pix_fmt", "uyvy422", "-f", "rawvideo", "-"], stdout=subprocess.PIPE)
    size = 1920 * 1080 * 2
    per = 1920 * 8 * 2
    for i in range(frames):
        picture = ff.stdout.read(size)
        step()
        video(picture, 1920, 1080, fourcc("2vuy"), 25, 1, i)
        sound(size, audio[i * per:(i + 1) * per], 8, 1920)
    ff.wait()
    # 2160 v210
    uhd = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                          "testsrc2=size=3840x2160:rate=25", "-frames:v", "1", "-pix_fmt", "yuv422p10le",
                          "-c:v", "v210", "-f", "rawvideo", "-"], stdout=subprocess.PIPE).stdout
    step()
    video(uhd, 3840, 2160, fourcc("v210"), 25, 1, frames)
    # More picture bytes than the section holds.
    step()
    struct.pack_into("<I", view, 2052, PAYLOAD_BYTES + 1)
    stamp[0] += 1
    put_stamp(2048, stamp[0])
    # 64 channels of sound behind a small picture.
    step()
    video(b"\x80\x10" * 64, 64, 1, fourcc("2vuy"), 25, 1, frames + 1)
    sound(128, b"\x00" * 256, 64, 2)
    step()
    view.close()
    os.close(fd)


if __name__ == "__main__":
    main()
