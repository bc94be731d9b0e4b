#!/bin/bash
# Fails when a project include goes up the layers or sideways between
# output/ and tree/. From the bottom: platform, then output and tree (side by
# side, never including each other), data, ftp, crawl, app. Sockets and the
# event loop are reached through platform/ only, so their system headers
# appear nowhere else. Tests and tools may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case $1 in
    platform) echo 0 ;;
    output | tree) echo 1 ;;
    data) echo 2 ;;
    ftp) echo 3 ;;
    crawl) echo 4 ;;
    app) echo 5 ;;
    *) echo -1 ;;
  esac
}

status=0
for layer in platform output tree data ftp crawl app; do
  own=$(rank "$layer")
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$rest")
    [[ $target == "$rest" ]] && continue  # an include without a folder
    theirs=$(rank "$target")
    ((theirs < 0)) && continue
    if ((theirs > own)) || { ((theirs == own)) && [[ $target != "$layer" ]]; }; then
      echo "check-includes: $file:$line: $layer/ must not include $target/" >&2
      status=1
    fi
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include "' "$layer"/*.cpp "$layer"/*.h 2>/dev/null || true)
done
while IFS= read -r hit; do
  echo "check-includes: ${hit%%:#*}: only platform/ includes socket and event-loop headers" >&2
  status=1
done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include <(sys/socket\.h|netinet/[^>]*|arpa/[^>]*|netdb\.h|poll\.h|sys/epoll\.h|uv\.h)>' \
           output/* tree/* data/* ftp/* crawl/* app/* 2>/dev/null || true)

if ((status == 0)); then echo "check-includes: every include goes down the layers"; fi
exit $status
