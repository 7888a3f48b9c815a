#!/usr/bin/env bash
# The house drawn from the includes: every project include of a source file
# must point to its own folder or to a lower layer, and the core never
# includes the simulated controller or the traces. Prints each arrow that breaks this and
# fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Layers, lowest first. Folders on one line stand side by side: neither may
# include the other.
layers=(
  "base"
  "wire"
  "family"
  "image hid"
  "protocol ui trace"
  "update sim"
  "app"
  "gui cli win web"
  "tests bench fuzz docs tools"
)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done
core_top=${rank[app]}

files() { git ls-files '*.h' '*.cpp' 2>/dev/null || find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##'; }

bad=0
# One line per include: "file folder".
while read -r file to; do
  from=${file%%/*}
  [ "$to" = "$from" ] && continue
  [ -n "${rank[$from]:-}" ] && [ -n "${rank[$to]:-}" ] || continue
  (( rank[$from] < rank[tests] )) || continue
  if (( rank[$to] >= rank[$from] )); then
    echo "$file includes $to/: not a lower layer than $from/"
    bad=1
  elif [ "$to" = sim ] && (( rank[$from] <= core_top )); then
    echo "$file includes sim/: the core never includes the simulated controller"
    bad=1
  elif [ "$to" = trace ] && (( rank[$from] <= core_top )); then
    echo "$file includes trace/: the core never includes the traces; the front ends wrap its backend"
    bad=1
  fi
done < <(files | xargs grep -oE '^\s*#\s*include\s+"[a-z0-9_]+/' | sed -E 's/:.*"/ /; s#/$##' | sort -u)

if (( bad )); then exit 1; fi
echo "layers: every include points down"
