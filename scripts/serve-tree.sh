# Sourced by the scripts that need a local FTP server: serves one folder with
# pyftpdlib (tests/support/pyftpd_server.py) on a free port on 127.0.0.1.
#   serve_tree ROOT WORK   starts it, sets server_pid and port; files go to WORK
#   stop_tree_server       ends it (safe to call when none was started)

server_pid=
port=

serve_tree() {
  local root=$1 work=$2
  # Debian's python3, which has pyftpdlib (another python3 may come first on PATH).
  /usr/bin/python3 tests/support/pyftpd_server.py --root "$root" --port 0 \
    >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^READY \([0-9]*\)$/\1/p' "$work/server.out")
    [[ -n $port ]] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the FTP server did not start:" >&2
  cat "$work/server.log" >&2
  return 1
}

stop_tree_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=
}
