#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Instructions per frame of SoundNormalizer_24DRC::process(), counted by callgrind.
#
#   bench/count_instructions.sh [-g] [-d] [-k KEEP_DIR] [-l LEVEL_DB] [-x X86_LEVEL] BUILD_DIR [TYPE:CHANNELS:PREFILTER ...]
#
# BUILD_DIR is a build configured with -DMAV_SN_BUILD_BENCH=ON (Release); the driver
# mav_sn_instr_driver is built there if missing. Each variant (e.g. 0:2:0 = 16-bit stereo,
# pre-filter off) processes the driver's fixed ten-second 48 kHz clip in blocks of 480
# frames; only the processing function mav_sn_process_clip is collected
# (--collect-atstart=no --toggle-collect), so clip generation and set-up are not counted.
# Without variants the main table is run. Prints a Markdown table of Ir per frame.
# -k keeps the callgrind output files in KEEP_DIR (for callgrind_annotate).
# -l scales the clip by LEVEL_DB (-60..0, default 0: peaks near -2 dBFS, about 29 % of the
#    16-bit samples at or above the compressor threshold and 1.2 % above the limiter's).
# -d keeps the library's default tuning instead of the tool's built-in one.
# -x runs the library with MAV_SN_X86_LEVEL=X86_LEVEL (sse2: the portable bodies, sse41,
#    avx2); without it the level is the CPU's (or the caller's MAV_SN_X86_LEVEL). The header
#    names the level in use; a level the CPU lacks skips the run (exit 0, with a note).
# -g is the gate that CI runs: the rows with a limit below (default variants: those rows)
#    must not exceed it, nor the call carrying a curve change its limit (a second table,
#    also printed without variants); exits 1 naming the rows that do. -x avx2 gates with the limits of
#    the vector kernels, any other level with those of baseline x86-64.
set -euo pipefail

usage="usage: $0 [-g] [-d] [-k KEEP_DIR] [-l LEVEL_DB] [-x sse2|sse41|avx2] BUILD_DIR [TYPE:CHANNELS:PREFILTER ...]"
keep_dir=""
level_db=0
tuning=builtin
gate=0
x86_level=""
while getopts "gdk:l:x:" opt; do
    case "$opt" in
        g) gate=1 ;;
        d) tuning=defaults ;;
        k) keep_dir="$OPTARG"; mkdir -p "$keep_dir" ;;
        l) level_db="$OPTARG" ;;
        x) x86_level="$OPTARG"
           [[ "$x86_level" =~ ^(sse2|sse41|avx2)$ ]] || { echo "$usage" >&2; exit 2; }
           export MAV_SN_X86_LEVEL="$x86_level" ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build_dir="${1:?$usage}"
shift

command -v valgrind >/dev/null || { echo "valgrind not found" >&2; exit 1; }
cmake --build "$build_dir" --target mav_sn_instr_driver >/dev/null
driver="$build_dir/bench/mav_sn_instr_driver"
[[ -x "$driver" ]] || { echo "no driver at $driver" >&2; exit 1; }

# Instructions per frame that a row must not exceed (built-in tuning, level 0 dB), in the
# order -g measures them: baseline x86-64 (the portable bodies), and the AVX2 kernels (the
# rows they reach: 24-bit, multichannel, and 16-bit stereo with and without the pre-filter,
# each at its goal or, where the kernels came in well below it, at a round number some 5 %
# above the row's count; the mono row as at baseline). At baseline each row is held to its
# count before the vector kernels came in (commit 2754a8e, GCC 12, in this rounding): the
# dispatch may not make the portable bodies slower.
if [[ "$x86_level" == avx2 ]]; then
    gated=(0:2:0=45 0:2:1=80 1:2:0=63 2:2:0=70 3:2:0=63 0:1:0=45 0:6:0=70 2:8:0=110)
else
    gated=(0:2:0=51.5 0:2:1=107.7 1:2:0=82.1 2:2:0=97.3 3:2:0=88.1 0:1:0=28.7 0:6:0=95.5
           2:8:0=162.7)
fi
declare -A limit=()
gated_variants=()
for g in "${gated[@]}"; do
    limit[${g%=*}]=${g#*=}
    gated_variants+=("${g%=*}")
done

if (( $# > 0 )); then
    variants=("$@")
elif (( gate )); then
    variants=("${gated_variants[@]}")
else
    variants=()
    for layout in 2 1 6 8; do
        for type in 0 1 2 3; do
            # Mono is measured for the two in-place types only.
            if [[ $layout == 1 && $type -gt 1 ]]; then continue; fi
            variants+=("$type:$layout:0" "$type:$layout:1")
        done
    done
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

type_name=("16-bit" "24-in-32" "24 packed" "24-in-upper")
layout_name() {
    case "$1" in 1) echo mono ;; 2) echo stereo ;; 6) echo 5.1 ;; 8) echo 7.1 ;; *) echo "$1 ch" ;; esac
}

# The level the library uses here (the driver reports it after a one-frame-block run).
probe="$("$driver" 0 2 0 1 0 2>/dev/null | sed -n 's/.* x86=\([a-z0-9]*\).*/\1/p')"
if [[ -n "$x86_level" && "$probe" != "$x86_level" ]]; then
    echo "this CPU has no $x86_level (the library uses ${probe:-none}): skipping the $x86_level counts" >&2
    exit 0
fi
echo "Clip: 10 s at 48 kHz, blocks of 480 frames, level ${level_db} dB, $tuning tuning, x86 kernels: ${probe:-none}"
echo
echo "| PCM type | layout | pre-filter | frames | Ir (process only) | Ir/frame | limit | checksum |"
echo "|---|---|---|---:|---:|---:|---:|---|"
# Every variant under callgrind at once (each run is one thread; the counts do not depend on
# what else runs), at most as many as there are cores; the table is written in order after.
run_variant() {
    local type channels prefilter
    IFS=: read -r type channels prefilter <<<"$1"
    local out="$work/callgrind.out.$type.$channels.$prefilter"
    local log="$work/driver.$type.$channels.$prefilter"
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect=mav_sn_process_clip \
        --callgrind-out-file="$out" "$driver" "$type" "$channels" "$prefilter" 10 "$level_db" \
        "$tuning" >"$log" 2>"$log.err" || echo "$?" >"$log.failed"
}
max_runs="$(nproc 2>/dev/null || echo 1)"
for v in "${variants[@]}"; do
    while (( $(jobs -rp | wc -l) >= max_runs )); do wait -n || true; done
    run_variant "$v" &
done
wait

over=()
for v in "${variants[@]}"; do
    IFS=: read -r type channels prefilter <<<"$v"
    out="$work/callgrind.out.$type.$channels.$prefilter"
    log="$work/driver.$type.$channels.$prefilter"
    if [[ -e "$log.failed" ]]; then
        echo "driver failed for $v:" >&2
        cat "$log.err" >&2
        exit 1
    fi
    frames="$(sed -n 's/.*frames=\([0-9]*\).*/\1/p' "$log")"
    checksum="$(sed -n 's/.*checksum=\([0-9a-f]*\).*/\1/p' "$log")"
    # callgrind writes the event totals as "summary:" (and/or "totals:"); Ir comes first.
    ir="$(awk '/^(summary|totals):/ {print $2; exit}' "$out")"
    [[ -n "$frames" && -n "$ir" ]] || { echo "could not read the counts for $v" >&2; exit 1; }
    per_frame="$(awk -v ir="$ir" -v f="$frames" 'BEGIN {printf "%.1f", ir / f}')"
    pf="off"; (( prefilter )) && pf="on"
    lim="${limit[$v]:-}"
    echo "| $type (${type_name[$type]}) | $(layout_name "$channels") | $pf | $frames | $ir | $per_frame | ${lim:--} | $checksum |"
    if (( gate )) && [[ -n "$lim" && "$tuning" == builtin && "$level_db" == 0 ]] &&
        awk -v a="$per_frame" -v b="$lim" 'BEGIN {exit !(a > b)}'; then
        over+=("$v: $per_frame > $lim")
    fi
    if [[ -n "$keep_dir" ]]; then cp "$out" "$keep_dir/"; fi
done

# The worst call carrying a curve change: one 1024-frame stereo block right after a new
# compressor threshold and slope (the table restarts, fills a step, and the block takes the
# curve for the entries not yet filled), 16-bit and 24-in-32. Whole-call counts; each limit
# is some 10 % above the larger count of the SSE2 and AVX2 levels (2027-01-03: 173899 and
# 187334 at SSE2). Before the tables filled a step at a time this call cost about 1.6 M
# instructions more.
if (( gate )) || (( $# == 0 )); then
    echo
    echo "| call | PCM type | Ir (the call) | limit |"
    echo "|---|---|---:|---:|"
    declare -A change_limit=([0]=192000 [1]=206000)
    for type in 0 1; do
        out="$work/callgrind.out.change.$type"
        valgrind --tool=callgrind --collect-atstart=no --toggle-collect=mav_sn_change_block \
            --callgrind-out-file="$out" "$driver" change "$type" >/dev/null 2>"$work/change.err" ||
            { cat "$work/change.err" >&2; exit 1; }
        ir="$(awk '/^(summary|totals):/ {print $2; exit}' "$out")"
        echo "| 1024-frame block carrying a curve change | $type (${type_name[$type]}) | $ir | ${change_limit[$type]} |"
        if (( gate )) && (( ir > change_limit[$type] )); then
            over+=("change:$type: $ir > ${change_limit[$type]}")
        fi
    done
fi
if (( ${#over[@]} > 0 )); then
    echo "instruction counts above their limits:" >&2
    printf '  %s\n' "${over[@]}" >&2
    exit 1
fi
