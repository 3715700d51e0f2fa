#!/usr/bin/env bash
# Fails when a product file includes from a tier above its own. The tiers,
# lowest first: base < platform < core < warehouse < queries < server inside
# QeltKit; then QeltKit < QeltSync < Korvani. Tests and benchmarks may
# include anything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qk=(base platform core warehouse queries server)

# Folder (relative to the root) and the include prefixes it may use.
rules=()
for i in "${!qk[@]}"; do
  rules+=("Packages/QeltKit/${qk[$i]}:${qk[*]:0:$((i + 1))}")
done
rules+=("QeltSync/engine:${qk[*]:0:5} engine")
rules+=("QeltSync/model:${qk[*]:0:5} engine model")

status=0
for rule in "${rules[@]}"; do
  dir=${rule%%:*}
  allowed=" ${rule#*:} "
  [ -d "$root/$dir" ] || continue
  while IFS= read -r hit; do
    prefix=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$hit")
    if [[ $allowed != *" $prefix "* ]]; then
      echo "tier broken: ${hit#"$root/"}" >&2
      status=1
    fi
  done < <(grep -rnE '^#include "[^/"]+/' "$root/$dir" --include='*.h' --include='*.cpp' || true)
done
exit $status
