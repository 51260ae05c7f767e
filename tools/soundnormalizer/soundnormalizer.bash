# SPDX-License-Identifier: Apache-2.0
# bash completion for soundnormalizer: commands, their options, the values of the options
# that take a fixed set, and file names elsewhere.
_soundnormalizer() {
    local cur prev words cword
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            process|analyze|demo|workbench) command="${COMP_WORDS[i]}"; break ;;
            tuning) command=tuning; [[ $((i + 1)) -lt $COMP_CWORD ]] && command="tuning ${COMP_WORDS[i+1]}"; break ;;
        esac
    done

    case "$prev" in
        --out-format)
            COMPREPLY=($(compgen -W "wav rf64 w64 aiff caf au flac raw mp3 ogg opus s8 u8 s16 s24 \
                s32 f32 f64 wav:s16 wav:s24 wav:s32 wav:f32 flac:s16 flac:s24 aiff:s16 aiff:s24 caf:f32" \
                -- "$cur"))
            return ;;
        --pcm-type) COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "s16 s24 s32" -- "$cur")); return ;;
        --channels) COMPREPLY=($(compgen -W "1 2 6 8" -- "$cur")); return ;;
        --rate) COMPREPLY=($(compgen -W "8000 16000 22050 32000 44100 48000 96000" -- "$cur")); return ;;
        -o|--out-dir|--root) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --param|--block|-j|--jobs|--suffix|--trace-step|--port|--stream|-C|--compression) return ;;
        --makeup|--comp-dbfs|--comp-ratio|--limit-dbfs|--limit-ratio|--bias) return ;;
    esac

    local options
    case "$command" in
        process)
            options="--param --verbose -v --block --pcm-type --raw --rate --channels --format
                --stream --out-format --compression -C --json --quiet -q --no-report --out-dir -o --suffix --jobs -j
                --overwrite -y --no-overwrite -n --trace --trace-step --plot --help -h" ;;
        analyze)
            options="--raw --rate --channels --format --stream --json --quiet -q --jobs -j --help
                -h" ;;
        demo)
            options="--param --verbose -v --block --pcm-type --json --quiet -q --no-report
                --help -h" ;;
        tuning) COMPREPLY=($(compgen -W "explain build curve fit --help -h" -- "$cur")); return ;;
        "tuning explain") options="--json --help -h" ;;
        "tuning build")
            options="--makeup --comp-dbfs --comp-ratio --limit-dbfs --limit-ratio --prefilter --drc
                --bias --json --help -h" ;;
        "tuning curve") options="--plot --csv --help -h" ;;
        "tuning fit")
            options="--on --class --base --fields --target-lufs --window --max-true-peak
                --max-full-scale --max-lra-loss --evaluate --json --csv --plot --cache-mb
                --skip-bad --block --pcm-type --jobs -j --help -h" ;;
        workbench) options="--port --root --help -h" ;;
        *)
            COMPREPLY=($(compgen -W "process analyze demo tuning workbench --help --help-all --version" -- "$cur"))
            return ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ "$command" == workbench ]]; then
        COMPREPLY=()
    elif [[ "$command" == demo ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _soundnormalizer soundnormalizer
