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

# The weights the output text can be set in; a family gets those of them it has.
display="400Regular 600SemiBold 700Bold 800ExtraBold 900Black"

# package | file name | weights (folder names inside the package) | "any" when a weight the
# package lacks is skipped rather than an error
fonts=(
  "@expo-google-fonts/nunito|Nunito|400Regular 500Medium 600SemiBold 700Bold 800ExtraBold 900Black|any"
  "@expo-google-fonts/baloo-2|Baloo2|400Regular 600SemiBold 700Bold 800ExtraBold|any"
  "@expo-google-fonts/inter|Inter|300Light 400Regular 500Medium 600SemiBold 700Bold 800ExtraBold 900Black|any"
  # Typefaces of the output text (the settings window's font list).
  "@expo-google-fonts/bitter|Bitter|$display|any"
  "@expo-google-fonts/crimson-text|CrimsonText|$display|any"
  "@expo-google-fonts/dm-sans|DMSans|$display|any"
  "@expo-google-fonts/eb-garamond|EBGaramond|$display|any"
  "@expo-google-fonts/lato|Lato|$display|any"
  "@expo-google-fonts/lora|Lora|$display|any"
  "@expo-google-fonts/manrope|Manrope|$display|any"
  "@expo-google-fonts/merriweather|Merriweather|$display|any"
  "@expo-google-fonts/montserrat|Montserrat|$display|any"
  "@expo-google-fonts/open-sans|OpenSans|$display|any"
  "@expo-google-fonts/playfair-display|PlayfairDisplay|$display|any"
  "@expo-google-fonts/poppins|Poppins|$display|any"
  "@expo-google-fonts/pt-serif|PTSerif|$display|any"
  "@expo-google-fonts/quicksand|Quicksand|$display|any"
  "@expo-google-fonts/raleway|Raleway|$display|any"
  "@expo-google-fonts/roboto|Roboto|$display|any"
  "@expo-google-fonts/source-sans-3|SourceSans3|$display|any"
  "@expo-google-fonts/work-sans|WorkSans|$display|any"
  # Font choices of sermon notes.
  "@expo-google-fonts/pacifico|Pacifico|400Regular"
  "@expo-google-fonts/roboto-mono|RobotoMono|400Regular"
)

mkdir -p "$out"
for entry in "${fonts[@]}"; do
  IFS='|' read -r pkg name weights optional <<<"$entry"
  tgz="$(cd "$tmp" && npm pack --silent "$pkg" | tail -n 1)"
  dir="$tmp/$name"
  mkdir -p "$dir"
  tar xzf "$tmp/$tgz" -C "$dir" --strip-components=1
  copied=""
  for w in $weights; do
    file="$dir/$w/${name}_$w.ttf"
    if [[ "$optional" == any && ! -f "$file" ]]; then
      continue
    fi
    cp "$file" "$out/"
    copied="$copied $w"
  done
  cp "$dir/LICENSE_FONT" "$out/OFL-$name.txt"
  version="$(node -p "require('$dir/package.json').version")"
  echo "$name:$copied ($pkg $version)"
done
