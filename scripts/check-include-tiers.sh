#!/usr/bin/env bash
# Fails when a product file includes from a tier above its own. The tiers,
# lowest first: base < platform < core < warehouse < queries < server inside
# QeltKit; then QeltKit < QeltSync < Korvani. Inside Korvani, lowest first:
# Shared, Theme and KorvaniTexts.h < Insights < the tabs (Overview, Data,
# Settings, Onboarding) < Dashboard < App, with AgentConfig below the tabs
# using nothing of Korvani but Shared and the texts; main.cpp may include anything. A folder
# may use its own files and lower tiers, never a folder beside it. Tests and
# benchmarks may include anything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qk=(base platform core warehouse queries server)

# Folder (relative to the root) and the include prefixes it may use; the
# prefix "KorvaniTexts.h" stands for Korvani's texts, included by file name.
rules=()
for i in "${!qk[@]}"; do
  rules+=("Packages/QeltKit/${qk[$i]}:${qk[*]:0:$((i + 1))}")
done
rules+=("QeltSync/engine:${qk[*]:0:5} engine")
rules+=("QeltSync/model:${qk[*]:0:5} engine model")

qs="${qk[*]:0:5} engine model"
bottom="Shared Theme KorvaniTexts.h"
insights="Insights $bottom"
tabs=(Overview Data Settings Onboarding)
below_tabs="$insights AgentConfig"
rules+=("Korvani/Shared:$qs $bottom")
rules+=("Korvani/Theme:$qs $bottom")
rules+=("Korvani/KorvaniTexts.h:$qs $bottom")
rules+=("Korvani/AgentConfig:$qs AgentConfig Shared KorvaniTexts.h")
rules+=("Korvani/Insights:$qs $insights")
for tab in "${tabs[@]}"; do
  rules+=("Korvani/$tab:$qs $tab $below_tabs")
done
rules+=("Korvani/Dashboard:$qs Dashboard ${tabs[*]} $below_tabs")
rules+=("Korvani/App:$qs App Dashboard ${tabs[*]} $below_tabs")

status=0
# Every folder of Korvani's product code has a tier, so a new one is placed
# on purpose rather than left unchecked.
for dir in "$root"/Korvani/*/; do
  name=$(basename "$dir")
  [ "$name" = tests ] && continue
  if [[ " ${rules[*]} " != *" Korvani/$name:"* ]]; then
    echo "no tier for folder Korvani/$name: add it to ${0##*/}" >&2
    status=1
  fi
done

for rule in "${rules[@]}"; do
  dir=${rule%%:*}
  allowed=" ${rule#*:} "
  [ -e "$root/$dir" ] || continue
  while IFS= read -r hit; do
    # A bash match, not a sed per line: thousands of processes crawl on a loaded machine.
    prefix=
    [[ $hit =~ \#include\ \"([^/\"]+)[/\"] ]] && prefix=${BASH_REMATCH[1]}
    if [[ $allowed != *" $prefix "* ]]; then
      echo "tier broken: ${hit#"$root/"}" >&2
      status=1
    fi
  done < <(grep -rnHE '^#include "([^/"]+/|KorvaniTexts\.h")' "$root/$dir" --exclude-dir=tests \
             --include='*.h' --include='*.cpp' || true)
done
exit $status
