#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per frame of SoundNormalizer_24DRC::process() in an aarch64 or armv7 build,
# counted under qemu-aarch64 or qemu-arm (valgrind does not run under qemu-user).
#
#   bench/count_instructions_qemu.sh [-s SECONDS] BUILD_DIR [TYPE:CHANNELS:PREFILTER ...]
#
# BUILD_DIR is an aarch64 or armv7 build (cmake/aarch64-linux-gnu.cmake,
# cmake/arm-linux-gnueabihf.cmake) configured with -DMAV_SN_BUILD_BENCH=ON; its
# mav_sn_instr_driver is built if missing, and its ELF machine picks the emulator. qemu logs every
# translated block (in_asm) and every execution of a block (exec, nochain); the guest
# instructions of the blocks executed from the entry of mav_sn_process_clip until the
# return to main are summed, which is what callgrind's --toggle-collect counts on x86-64
# (bench/count_instructions.sh). Each variant processes the driver's music-like 48 kHz clip
# of SECONDS seconds (default 10) in blocks of 480 frames. Without variants the 24-bit
# stereo variants are run, the ones that reach the two-lane kernels. Prints a Markdown table.
# These are instruction counts of the Arm code, not cycles: timing needs a device.
set -euo pipefail

usage="usage: $0 [-s SECONDS] BUILD_DIR [TYPE:CHANNELS:PREFILTER ...]"
seconds=10
while getopts "s:" opt; do
    case "$opt" in
        s) seconds="$OPTARG" ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build_dir="${1:?$usage}"
shift

cmake --build "$build_dir" --target mav_sn_instr_driver >/dev/null
driver="$build_dir/bench/mav_sn_instr_driver"
[[ -x "$driver" ]] || { echo "no driver at $driver" >&2; exit 1; }
case "$(readelf -h "$driver" | sed -n 's/^ *Machine: *//p')" in
    AArch64) qemu=qemu-aarch64; sysroot=/usr/aarch64-linux-gnu; target=aarch64 ;;
    ARM) qemu=qemu-arm; sysroot=/usr/arm-linux-gnueabihf; target=armv7 ;;
    *) echo "$driver is neither an aarch64 nor an armv7 program" >&2; exit 1 ;;
esac
command -v "$qemu" >/dev/null || { echo "$qemu not found (Debian: qemu-user)" >&2; exit 1; }

if (( $# > 0 )); then
    variants=("$@")
else
    variants=(1:2:0 1:2:1 2:2:0 2:2:1 3:2:0 3:2:1)
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Sums the instructions of the executed blocks within mav_sn_process_clip. In the log an
# "IN:" header is followed by the block's instructions ("0xADDR:  word  insn"); an exec line
# reads "Trace N: HOST [CS/PC/FLAGS/CFLAGS] SYMBOL".
count_awk='
/^IN:/ { inblk = 1; first = ""; n = 0; next }
inblk && /^0x[0-9a-f]+:/ { if (first == "") first = substr($1, 3, length($1) - 3); n++; next }
inblk { if (first != "") { sub(/^0+/, "", first); cnt[first] = n }; inblk = 0 }
/^Trace/ {
    split($0, a, "[][/]"); pc = a[3]; sub(/^0+/, "", pc)
    sym = $NF
    if (state == 0 && sym == "mav_sn_process_clip") state = 1
    if (state == 1 && sym == "main") state = 2
    if (state == 1) total += cnt[pc]
}
END { if (state == 2) print total; else print "incomplete" }'

type_name=("16-bit" "24-in-32" "24 packed" "24-in-upper")
layout_name() {
    case "$1" in 1) echo mono ;; 2) echo stereo ;; 6) echo 5.1 ;; 8) echo 7.1 ;; *) echo "$1 ch" ;; esac
}

echo "Clip: ${seconds} s at 48 kHz, blocks of 480 frames, $target under $qemu"
echo
echo "| PCM type | layout | pre-filter | frames | instructions (process only) | per frame | checksum |"
echo "|---|---|---|---:|---:|---:|---|"
for v in "${variants[@]}"; do
    IFS=: read -r type channels prefilter <<<"$v"
    fifo="$work/log.$type.$channels.$prefilter"
    out="$work/driver.$type.$channels.$prefilter"
    mkfifo "$fifo"
    awk "$count_awk" <"$fifo" >"$out.count" &
    counter=$!
    if ! "$qemu" -L "$sysroot" -d in_asm,exec,nochain -D "$fifo" \
            "$driver" "$type" "$channels" "$prefilter" "$seconds" >"$out" 2>"$out.err"; then
        echo "driver failed for $v:" >&2
        cat "$out.err" >&2
        kill "$counter" 2>/dev/null || true
        exit 1
    fi
    wait "$counter"
    frames="$(sed -n 's/.*frames=\([0-9]*\).*/\1/p' "$out")"
    checksum="$(sed -n 's/.*checksum=\([0-9a-f]*\).*/\1/p' "$out")"
    insns="$(cat "$out.count")"
    [[ -n "$frames" && "$insns" =~ ^[0-9]+$ ]] || { echo "could not read the counts for $v" >&2; exit 1; }
    per_frame="$(awk -v n="$insns" -v f="$frames" 'BEGIN {printf "%.1f", n / f}')"
    pf="off"; (( prefilter )) && pf="on"
    echo "| $type (${type_name[$type]}) | $(layout_name "$channels") | $pf | $frames | $insns | $per_frame | $checksum |"
done
