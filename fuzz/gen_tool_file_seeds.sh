#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes the seed corpus of ToolFileFuzzer into fuzz/corpus/ToolFileFuzzer/: small files
# made by sox of every container the target names (WAV, AIFF, FLAC, CAF), with 1, 2, 6
# and 8 channels and 8, 16, 24 and 32-bit PCM and 32-bit float where the container holds
# it, a few hundred frames each; and the edge cases of the tool's input path: an empty
# file, an 8-bit mono AIFF with an odd frame count, a 64-bit float WAV, a WAV whose header
# declares no audio data, one truncated in its data. Then, made by ffmpeg, a few KB each:
# MP3, Ogg Vorbis, Opus, AAC in M4A, Matroska and WebM (one with a video stream), and each
# cut short.
#
# Usage: fuzz/gen_tool_file_seeds.sh   (needs sox and ffmpeg; file names carry no extension, as the
# target finds the container from the magic). It replaces the seed-* files only; the
# others in the corpus are inputs that fuzzing found to reach new code.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/ToolFileFuzzer
mkdir -p "$out"
rm -f "$out"/seed-*

rates=(8000 22050 44100 48000 96000)
i=0
make() {  # make NAME TYPE CHANNELS ENCODING BITS FRAMES
  local name=$1 type=$2 channels=$3 encoding=$4 bits=$5 frames=$6
  local rate=${rates[$((i % ${#rates[@]}))]}
  i=$((i + 1))
  # A tone that swells from quiet to near full scale, different on every channel.
  local tones=()
  for ((c = 1; c <= channels; c++)); do tones+=(sine "$((150 * c))-$((1500 * c))"); done
  local encode=()
  [[ -n $encoding ]] && encode=(-e "$encoding")
  sox -D -r "$rate" -c "$channels" -n "${encode[@]}" -b "$bits" -t "$type" "$out/seed-$name" \
    synth "${frames}s" "${tones[@]}" fade t "${frames}s" 0 gain -3
}

for channels in 1 2 6 8; do
  frames=$((150 + 13 * channels))
  make "wav-${channels}ch-u8" wav "$channels" unsigned-integer 8 "$frames"
  for bits in 16 24 32; do
    make "wav-${channels}ch-s$bits" wav "$channels" signed-integer "$bits" "$frames"
  done
  for bits in 8 16 24 32; do
    make "aiff-${channels}ch-s$bits" aiff "$channels" signed-integer "$bits" "$frames"
    make "caf-${channels}ch-s$bits" caf "$channels" signed-integer "$bits" "$frames"
  done
  for bits in 8 16 24; do
    make "flac-${channels}ch-s$bits" flac "$channels" "" "$bits" "$frames"
  done
  make "wav-${channels}ch-f32" wav "$channels" floating-point 32 "$frames"
  make "aifc-${channels}ch-f32" aifc "$channels" floating-point 32 "$frames"
  make "caf-${channels}ch-f32" caf "$channels" floating-point 32 "$frames"
done

# Edge cases.
make wav-2ch-f64 wav 2 floating-point 64 300
make aiff-1ch-s8-odd aiff 1 signed-integer 8 301
sox -r 48000 -c 2 -n -b 16 -t wav "$out/seed-wav-2ch-s16-empty" trim 0 0
sox -r 48000 -c 2 -n -b 16 -t flac "$out/seed-flac-2ch-s16-empty" trim 0 0
# The data chunk's size set to 0, as a recorder that stopped early leaves it.
make wav-2ch-s16-nosize wav 2 signed-integer 16 300
printf '\0\0\0\0' | dd of="$out/seed-wav-2ch-s16-nosize" bs=1 seek=40 conv=notrunc status=none
# Cut 100 bytes into its data.
make wav-1ch-s16-cut wav 1 signed-integer 16 300
truncate -s 144 "$out/seed-wav-1ch-s16-cut"

# Lossy files and the audio of video files: 0.3 s of a swelling tone, at low bitrates.
lossy() {  # lossy NAME CHANNELS RATE FORMAT ARGS...
  local name=$1 channels=$2 rate=$3 format=$4
  shift 4
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=0.3" \
    -af "volume='min(1,t*3)':eval=frame" -ac "$channels" -fflags +bitexact -map_metadata -1 \
    -metadata title=seed "$@" -f "$format" "$out/seed-$name"
}
lossy mp3-1ch 1 22050 mp3 -c:a libmp3lame -b:a 32k
lossy mp3-2ch 2 44100 mp3 -c:a libmp3lame -b:a 64k
lossy vorbis-2ch 2 44100 ogg -c:a libvorbis -q:a 0
lossy opus-1ch 1 48000 ogg -c:a libopus -b:a 16k
lossy opus-6ch 6 48000 ogg -c:a libopus -b:a 48k -mapping_family 1
lossy m4a-2ch 2 44100 ipod -c:a aac -b:a 48k
lossy m4a-1ch-faststart 1 48000 ipod -c:a aac -b:a 32k -movflags +faststart
lossy mkv-2ch-vorbis 2 48000 matroska -c:a libvorbis -q:a 0
lossy webm-2ch-opus 2 48000 webm -c:a libopus -b:a 24k
ffmpeg -nostdin -v error -y -f lavfi -i "color=size=16x16:rate=5:duration=0.4" \
  -f lavfi -i "sine=frequency=440:sample_rate=32000:duration=0.3" -c:v libx264 -c:a aac \
  -b:a 24k -fflags +bitexact -map_metadata -1 -shortest -f mp4 "$out/seed-mp4-video-aac"
ffmpeg -nostdin -v error -y -f lavfi -i "color=size=16x16:rate=5:duration=0.4" \
  -fflags +bitexact -c:v libx264 -f mp4 "$out/seed-mp4-noaudio"
for name in mp3-2ch vorbis-2ch opus-1ch m4a-1ch-faststart mkv-2ch-vorbis; do
  head -c "$(($(stat -c %s "$out/seed-$name") * 2 / 3))" "$out/seed-$name" >"$out/seed-$name-cut"
done

du -sh "$out"
ls "$out" | wc -l
