#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests use. Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source
    librubberband-dev
    libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
    lilv-utils sox ffmpeg python3-mido
    hydrogen-data
    locales
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The state tests also run under a German numeric locale (decimal comma).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    if [ -f /etc/locale.gen ]; then
        "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
        grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
        "${sudo_cmd[@]}" locale-gen >/dev/null
    fi
fi

# The editor's three typefaces, compiled into the deliverables: the latin WOFF files of the pinned
# npm packages, stored under the names the build embeds them by. They are fetched, not kept in git.
fonts_dir="$(cd "$(dirname "$0")/.." && pwd)/resources/fonts"
font_files=(
    "michroma-latin-400-normal.woff Michroma-Regular.woff bd6218f6b39b65298b2eff876d99f15bbb0181c813f1fa9bb823bc095fc80c9c"
    "saira-condensed-latin-500-normal.woff SairaCondensed-Medium.woff a0c8b62e8acd14f893168d8ffbfa2b8fbc5f7d1d768ee586a8a3cb63d88b43da"
    "saira-condensed-latin-600-normal.woff SairaCondensed-SemiBold.woff 61248b822750446efd34562ea66c811e0f2180fe8910c89436eb70e8d3068bb3"
)
fonts_present() {
    local entry source target sum
    for entry in "${font_files[@]}"; do
        read -r source target sum <<<"$entry"
        [ -f "$fonts_dir/$target" ] && echo "$sum  $fonts_dir/$target" | sha256sum --check --status || return 1
    done
}
if ! fonts_present; then
    if ! command -v npm >/dev/null; then
        sudo_cmd=()
        [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm
    fi
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && npm pack --silent --no-fund --no-audit \
        @fontsource/michroma@5.3.0 @fontsource/saira-condensed@5.3.0 </dev/null >/dev/null)
    mkdir -p "$fonts_dir"
    for entry in "${font_files[@]}"; do
        read -r source target sum <<<"$entry"
        for archive in "$work"/*.tgz; do
            tar -xzf "$archive" -C "$work" "package/files/$source" 2>/dev/null || true
        done
        echo "$sum  $work/package/files/$source" | sha256sum --check --status \
            || { echo "install-deps: $source does not match its pinned checksum" >&2; exit 1; }
        cp "$work/package/files/$source" "$fonts_dir/$target"
    done
fi
