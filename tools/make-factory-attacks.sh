#!/usr/bin/env bash
# Prints the rows of dsp/FactoryAttacks.cpp: what the instrument's decision at the onset remembers
# at the end of each guide of GMRockKit, for two grooves, as recorded and as if recorded in a few
# other rooms and studios. Paste the output between the braces of factoryAttacks to renew them
# after a change to what the decision measures. Exit status 0, or 2 on a usage or scoring error.
set -euo pipefail

usage()
{
    cat <<'EOF'
usage: tools/make-factory-attacks.sh TIER_DRUM_SCORE
  TIER_DRUM_SCORE  the tier-drum-score executable (build/tools/tier-drum-score)
Prints 128 C++ rows (4 for each guide: 2 tempos, 2 grooves, 8 colourings), each group after a
comment naming its groove and colouring.
EOF
}

if [[ $# -ne 1 || "$1" == "--help" || "$1" == "-h" ]]; then
    usage
    [[ $# -eq 1 && ( "$1" == "--help" || "$1" == "-h" ) ]] && exit 0
    exit 2
fi
score="$1"
[[ -x "$score" ]] || { echo "make-factory-attacks: not an executable: $score" >&2; exit 2; }

colourings=("" "--tilt 2" "--tilt -2" "--pitch 3" "--pitch -3" "--snare-pitch -4 --kick-pitch 3" "--room 0.3"
            "--hat-gain -6")
for colouring in "${colourings[@]}"; do
    for seed in 1 2; do
        echo "    // seed ${seed}${colouring:+, ${colouring}}"
        # shellcheck disable=SC2086 # a colouring is several words
        out=$("$score" --instrument --attacks 4 --seed "$seed" $colouring) || { echo "make-factory-attacks: scoring failed" >&2; exit 2; }
        grep '^    { {' <<<"$out"
    done
done
