#!/bin/sh
# An encoder that cannot keep up, for BM_LiveRecording (KBO_BENCH_FFMPEG):
# Debian's ffmpeg, whose recording input (raw RGBA of -video_size, 30
# frames a second) is taken at KBO_SLOW_SPEED of real time (default 0.5);
# every other run is ffmpeg itself.
case " $* " in *" pipe:0 "*) ;; *) exec ffmpeg "$@" ;; esac
size=$(printf '%s\n' "$@" | grep -A1 -x -- -video_size | tail -1)
python3 -c '
import os, sys, time
w, h = map(int, sys.argv[1].split("x"))
rate = w * h * 4 * 30 * float(sys.argv[2])
start, sent = time.monotonic(), 0
while chunk := os.read(0, 1 << 16):
    sys.stdout.buffer.write(chunk)
    sys.stdout.buffer.flush()
    sent += len(chunk)
    time.sleep(max(0.0, sent / rate - (time.monotonic() - start)))
' "$size" "${KBO_SLOW_SPEED:-0.5}" | ffmpeg "$@"
