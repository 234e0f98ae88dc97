#!/usr/bin/env bash
# Makes the two committed stand-ins for files the station cannot build itself: the viewer
# control's cabinet (holding only a README) and the one-frame QuickTime movie that makes a
# browser pick its QuickTime plug-in. Needs gcab and ffmpeg; run from this folder.
set -euo pipefail
cd "$(dirname "$0")"
rm -f ../TarnovaPlayer.cab ../brackmoore.mov
gcab --create --nopath ../TarnovaPlayer.cab README
ffmpeg -loglevel error -f lavfi -i color=c=0x111111:s=64x48:r=1 -frames:v 1 -c:v mjpeg -q:v 8 \
  -map_metadata -1 -fflags +bitexact -flags:v +bitexact -f mov ../brackmoore.mov
