#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The folders of src/ are floors, and an include may only look down or
# across a floor, never up: link and record need nothing of ours; protocol
# builds on link; monitor on protocol; the window's commands (programming,
# service) on monitor; the production line's lane engine (production) on the
# flows and key files; the line's page and interface (serve) on the record
# alone; app and cli on top. Within a floor no two folders may
# include each other. Prints every include that breaks this and fails.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A floor=([link]=0 [record]=0 [protocol]=1 [serve]=1 [monitor]=2 [programming]=3 [service]=3 [production]=4 [app]=5 [cli]=5 [station]=5)
# cli stands beside app: it runs the flows on connections of its own and
# never the monitor's hand-over.
# The lane engine, like cli, runs the flows on connections of its own.
# The station window is the lane engine's other face: it may take the
# bench window's look (app) but nothing of the terminal's face (cli).
declare -A forbidden=([serve]="link protocol" [cli]="app monitor service" [app]="cli station" [production]="monitor service" [station]="cli monitor service")

broken=0
declare -A across=()
for folder in "${!floor[@]}"; do
  [ -d "$folder" ] || continue
  while IFS=: read -r file target; do
    [ -n "${floor[$target]+set}" ] || continue
    if [ "${floor[$target]}" -gt "${floor[$folder]}" ] || [[ " ${forbidden[$folder]:-} " == *" $target "* ]]; then
      echo "src/$file includes $target/, which does not lie below $folder/"
      broken=1
    elif [ "$target" != "$folder" ] && [ "${floor[$target]}" -eq "${floor[$folder]}" ]; then
      across["$folder>$target"]=1
    fi
  done < <(grep -o '#include "[a-z_]*/' "$folder"/*.cpp "$folder"/*.h 2>/dev/null | sed -E 's#^([^:]*):\#include "([a-z_]*)/#\1:\2#')
done
for pair in "${!across[@]}"; do
  if [ -n "${across[${pair#*>}>${pair%>*}]+set}" ]; then
    echo "${pair%>*}/ and ${pair#*>}/ include each other"
    broken=1
  fi
done
if [ "$broken" -ne 0 ]; then
  echo "check-floors: includes above run up or in a circle" >&2
  exit 1
fi
echo "check-floors: every include of src/ looks down (link, record < protocol, serve < monitor < programming, service < production < app, cli, station)"
