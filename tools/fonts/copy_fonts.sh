#!/usr/bin/env bash
# Copies the program's font files into assets/fonts/ from the npm registry.
#
#   bash tools/fonts/copy_fonts.sh
#
# The packages carry the families' complete static font files, one file per weight. Packages
# that split a weight into one file per script (latin, latin-ext, cyrillic ...) do not suit Qt:
# it keeps a single file for a family and weight, so every letter outside that file's script
# would fall back to another font. Only the weights the program draws with are copied; the
# families' SIL Open Font Licence goes beside them.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/assets/fonts"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# package | licence file name | weights (folder names inside the package)
fonts=(
  "@expo-google-fonts/nunito|Nunito|400Regular 500Medium 600SemiBold 700Bold"
  "@expo-google-fonts/baloo-2|Baloo2|600SemiBold 700Bold 800ExtraBold"
  "@expo-google-fonts/inter|Inter|300Light 400Regular 500Medium 600SemiBold 700Bold"
  # Font choices of sermon notes.
  "@expo-google-fonts/pacifico|Pacifico|400Regular"
  "@expo-google-fonts/roboto-mono|RobotoMono|400Regular"
)

mkdir -p "$out"
for entry in "${fonts[@]}"; do
  IFS='|' read -r pkg name weights <<<"$entry"
  tgz="$(cd "$tmp" && npm pack --silent "$pkg" | tail -n 1)"
  dir="$tmp/$name"
  mkdir -p "$dir"
  tar xzf "$tmp/$tgz" -C "$dir" --strip-components=1
  for w in $weights; do
    cp "$dir/$w/${name}_$w.ttf" "$out/"
  done
  cp "$dir/LICENSE_FONT" "$out/OFL-$name.txt"
  version="$(node -p "require('$dir/package.json').version")"
  echo "$name: $weights ($pkg $version)"
done
