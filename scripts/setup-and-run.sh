#!/usr/bin/env bash
# Fresh machine to sound: installs the dependencies, builds both deliverables and the tools,
# installs the plug-ins for the current user and renders the demo through the effect.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Resolved once against the caller's folder and handed on, so that the build and every step after
# it (some run from the repository folder) use the same folder when TIER_BUILD_DIR is relative.
build="$(realpath -m "${TIER_BUILD_DIR:-$root/build}")"
export TIER_BUILD_DIR="$build"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

mkdir -p "$HOME/.vst3" "$HOME/.lv2"
for plugin in OstrivelTier OstrivelTierInstrument; do
    artefacts="$build/plugin/${plugin}_artefacts/Release"
    for bundle in "$artefacts"/VST3/*.vst3; do
        rm -rf "$HOME/.vst3/$(basename "$bundle")"
        cp -R "$bundle" "$HOME/.vst3/"
    done
    for bundle in "$artefacts"/LV2/*.lv2; do
        rm -rf "$HOME/.lv2/$(basename "$bundle")"
        cp -R "$bundle" "$HOME/.lv2/"
    done
done
echo "Installed the plug-ins under $HOME/.vst3 and $HOME/.lv2"

# The main job: the effect renders its embedded demo drum loop with the processor's defaults
# (tier-render.wav in the repository folder).
(cd "$root" && "$build/tools/tier-render")
echo "Rendered the demo to $root/tier-render.wav"

# The same loop with two tiers playing: a sub hit on its kicks (tier 1, low band) and a clap on its
# snares (tier 2, mid band), over the delayed track.
"$build/tools/tier-render" --tier 1=builtin:5 --set t1band=1 --tier 2=builtin:2 --set t2band=2 \
    --out "$root/demo.wav"
echo "Rendered the demo with two tiers to $root/demo.wav"
