#!/bin/bash
# Checks the layers of common/ under ROOT (the repository by default):
# - no file under common/ outside common/qt/ includes a Qt header;
# - a file includes only headers of its own folder, of the folders its folder's README names on
#   its "Uses:" line (and what those use in turn), or of the system;
# - docs/development.md names every folder, and nothing under common/ that is not there;
# - every folder with sources has such a README, and names on it only folders built before it
#   (the foreach(dir ...) lists of common/CMakeLists.txt, then of common/qt/CMakeLists.txt).
# Prints each breach and exits 1 when there is one.
set -u
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd) || exit 2
cd "$root/common" || { echo "no common/ under $root"; exit 2; }

declare -A home uses
folders=()
while IFS= read -r dir; do
  dir=${dir#./}
  compgen -G "$dir/*.h" >/dev/null || compgen -G "$dir/*.cpp" >/dev/null || continue
  folders+=("$dir")
  for f in "$dir"/*.h; do [ -e "$f" ] && home[$(basename "$f")]=$dir; done
done < <(find . -mindepth 1 -type d | sort)

breaches=0
breach() { echo "$1"; breaches=$((breaches + 1)); }

# The build order: a folder's rank in the foreach(dir ...) lists.
declare -A rank
r=0
for list in CMakeLists.txt qt/CMakeLists.txt; do
  [ -f "$list" ] || continue
  prefix=""
  [ "$list" = qt/CMakeLists.txt ] && prefix="qt/"
  for d in $(sed -n 's/^foreach(dir \(.*\))$/\1/p' "$list"); do
    r=$((r + 1))
    rank[$prefix$d]=$r
  done
done

for dir in "${folders[@]}"; do
  if [ ! -f "$dir/README.md" ] || ! grep -q '^Uses:' "$dir/README.md"; then
    breach "common/$dir: no README.md with a 'Uses:' line"
    continue
  fi
  line=$(grep -m1 '^Uses:' "$dir/README.md")
  list=""
  for word in ${line#Uses:}; do
    word=${word%%[,.;)]*}
    for d in "${folders[@]}"; do [ "$d" = "$word" ] && list+=" $word"; done
  done
  uses[$dir]=$list
  if [ -z "${rank[$dir]:-}" ]; then
    breach "common/$dir: not in the folder lists of the CMake files"
    continue
  fi
  for d in $list; do
    if [ "${rank[$d]:-0}" -ge "${rank[$dir]}" ]; then
      breach "common/$dir: uses common/$d, which is built after it"
    fi
  done
done

# What a folder may use: its own Uses, closed under what those use.
reach() {
  local seen=" $1 " todo=${uses[$1]:-} next d
  while [ -n "${todo// /}" ]; do
    next=""
    for d in $todo; do
      case "$seen" in *" $d "*) continue ;; esac
      seen+="$d "
      next+=" ${uses[$d]:-}"
    done
    todo=$next
  done
  echo "$seen"
}

for dir in "${folders[@]}"; do
  allowed=$(reach "$dir")
  for f in "$dir"/*.h "$dir"/*.cpp; do
    [ -e "$f" ] || continue
    n=0
    while IFS= read -r text; do
      n=$((n + 1))
      [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+) ]] || continue
      kind=${BASH_REMATCH[1]} header=${BASH_REMATCH[2]}
      if [ "$kind" = "<" ]; then
        if [[ $dir != qt/* && ( $header =~ ^Q[A-Za-z] || $header =~ ^Qt || $header =~ ^q[a-z0-9_]*\.h$ ) ]]; then
          breach "common/$f:$n: a Qt header <$header> outside common/qt/"
        fi
        continue
      fi
      owner=${home[$(basename "$header")]:-}
      if [ -z "$owner" ]; then
        breach "common/$f:$n: \"$header\" is not a header of common/"
      elif [[ " $allowed " != *" $owner "* ]]; then
        breach "common/$f:$n: \"$header\" is in common/$owner, which common/$dir may not use"
      fi
    done < "$f"
  done
done

# The map of docs/development.md names every folder, and no folder of common/ that is not there.
map="$root/docs/development.md"
if [ -f "$map" ]; then
  for dir in "${folders[@]}"; do
    grep -q "\`common/$dir\`" "$map" || breach "docs/development.md: no word of common/$dir"
  done
  for named in $(grep -o '`common/[a-z0-9_/]*`' "$map" | tr -d '`' | sort -u); do
    [ -e "$root/$named" ] || breach "docs/development.md: $named is not in the tree"
  done
fi

if [ "$breaches" -gt 0 ]; then
  echo "$breaches breach(es) of the layers of common/"
  exit 1
fi
echo "layers of common/: ${#folders[@]} folders, no breach"
