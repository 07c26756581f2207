#!/usr/bin/env bash
# Renders the same three jobs with two tier-render binaries and compares the files byte for byte:
# the embedded demo with the defaults, four tiers playing over the effect, and the instrument with
# two tiers. A change that must not alter the sound is checked with it against a build from before
# the change. Exit status 0 when every pair is identical, 1 when any differs, 2 on a usage or
# render error. Each binary runs with an empty configuration folder, so no user default state
# or preset can colour the result.
set -euo pipefail

usage()
{
    cat <<'EOF'
usage: tools/render-compare.sh [--keep DIR] BEFORE AFTER
  BEFORE, AFTER  two tier-render executables
  --keep DIR     leave the renders in DIR/before and DIR/after (default: a temporary folder, removed)
Prints one line per render: its name, the MD5 of each file and "same" or "DIFFERENT".
EOF
}

keep=""
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help)
            usage
            exit 0
            ;;
        --keep)
            [ $# -ge 2 ] || { usage >&2; exit 2; }
            keep="$2"
            shift 2
            ;;
        *) break ;;
    esac
done
[ $# -eq 2 ] || { usage >&2; exit 2; }

before="$(realpath "$1")"
after="$(realpath "$2")"
for bin in "$before" "$after"; do
    [ -x "$bin" ] || { echo "not an executable: $bin" >&2; exit 2; }
done

if [ -n "$keep" ]; then
    work="$(realpath -m "$keep")"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

jobs=(demo four instr)
args_demo=()
args_four=(--tier 1=builtin:5 --set t1band=1 --tier 2=builtin:2 --set t2band=2 --tier 3=builtin:7 --tier 4=track)
args_instr=(--instrument --tier 1=builtin:1 --tier 2=builtin:9)

render()
{
    local bin="$1" dir="$2" job="$3"
    local -n jobArgs="args_$job"
    mkdir -p "$dir/config"
    if ! (cd "$dir" && XDG_CONFIG_HOME="$dir/config" "$bin" ${jobArgs[@]+"${jobArgs[@]}"} --out "$dir/$job.wav" \
        >"$dir/$job.log" 2>&1); then
        echo "render failed: $bin ($job), see $dir/$job.log" >&2
        exit 2
    fi
}

status=0
for job in "${jobs[@]}"; do
    render "$before" "$work/before" "$job"
    render "$after" "$work/after" "$job"
    a="$(md5sum <"$work/before/$job.wav" | cut -d' ' -f1)"
    b="$(md5sum <"$work/after/$job.wav" | cut -d' ' -f1)"
    if cmp -s "$work/before/$job.wav" "$work/after/$job.wav"; then
        echo "$job $a $b same"
    else
        echo "$job $a $b DIFFERENT"
        status=1
    fi
done
exit $status
