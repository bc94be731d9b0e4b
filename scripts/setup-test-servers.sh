#!/bin/bash
# Unpacks the FTP servers that the real-server tests talk to. Debian's server
# packages conflict with one another, so they are not installed: each is
# unpacked into a folder of its own and run from there with a configuration
# that the tests write. Also creates the local user of those tests, which
# can log in nowhere else.
# Needs root (or sudo); without it nothing is done and the tests that need
# these servers are skipped. Idempotent. With --lock it only locks the test
# account's password again (scripts/test.sh does that when it ends).
#
#   TORVANE_TEST_SERVERS  where to unpack (default /opt/torvane-test-servers)
set -euo pipefail

dest=${TORVANE_TEST_SERVERS:-/opt/torvane-test-servers}
test_user=torvanetest
no_shell=/usr/sbin/nologin
password_file=/run/torvane-test-password   # the fixture's; see tests/support/real_servers.cpp

if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
else
  echo "setup-test-servers: not root and no sudo; the vsftpd, proftpd and pure-ftpd tests will be skipped" >&2
  exit 0
fi
lock_account() {
  id "$test_user" >/dev/null 2>&1 || return 0
  "${sudo[@]}" usermod --password '!' "$test_user" >/dev/null
  "${sudo[@]}" rm -f "$password_file" "$password_file.lock"
}
if [[ ${1:-} == --lock ]]; then
  lock_account
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$work" "$log"' EXIT
chmod 755 "$work"   # apt's download user must be able to write here
quiet() { "$@" >>"$log" 2>&1 || { cat "$log" >&2; return 1; }; }

# The servers' shared libraries; these packages conflict with nothing.
libs=(libcap2 libpam0g libpam-modules libssl3 libwrap0 libacl1 libcrypt1 libhiredis0.14
      libidn2-0 libmemcached11 libmemcachedutil2 libncursesw6 libpcre2-8-0 libpcre2-posix3
      libtinfo6 zlib1g libsodium23)
missing=()
for lib in "${libs[@]}"; do
  dpkg-query -W -f='${Status}' "$lib" 2>/dev/null | grep -q 'ok installed' || missing+=("$lib")
done
if ((${#missing[@]})); then
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1 ||
    { quiet "${sudo[@]}" apt-get update -qq &&
      quiet "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; }
fi

# name of the folder, package, a file it must leave there; proftpd's TLS
# module comes in a package of its own, unpacked into proftpd's folder.
servers=("vsftpd vsftpd usr/sbin/vsftpd"
         "proftpd proftpd-core usr/sbin/proftpd"
         "proftpd proftpd-mod-crypto usr/lib/proftpd/mod_tls.so"
         "pure-ftpd pure-ftpd usr/sbin/pure-ftpd")
for entry in "${servers[@]}"; do
  read -r name package file <<<"$entry"
  [[ -e $dest/$name/$file ]] && continue
  (cd "$work" && "${sudo[@]}" apt-get download -qq "$package" >>"$log" 2>&1) ||
    { quiet "${sudo[@]}" apt-get update -qq &&
      (cd "$work" && quiet "${sudo[@]}" apt-get download -qq "$package"); }
  "${sudo[@]}" mkdir -p "$dest/$name"
  "${sudo[@]}" dpkg -x "$work/${package}"_*.deb "$dest/$name"
  [[ -e $dest/$name/$file ]] || { echo "setup-test-servers: $package has no $file" >&2; exit 1; }
done

# The local user of the password logins and of vsftpd's anonymous logins.
# It can log in nowhere: no shell, and its password is locked. proftpd,
# pure-ftpd and pyftpdlib check passwords of their own (a user file, an
# external check, an argument file); vsftpd checks through PAM against
# /etc/shadow, so the test fixture gives the account a random password while
# tests run (kept in $password_file, root's only) and scripts/test.sh locks
# it again at its end (`--lock`).
home=$dest/home
"${sudo[@]}" mkdir -p "$home"
"${sudo[@]}" chmod 755 "$home"
if ! id "$test_user" >/dev/null 2>&1; then
  "${sudo[@]}" useradd --no-create-home --home-dir "$home" --shell "$no_shell" "$test_user"
  lock_account
elif [[ $(getent passwd "$test_user" | cut -d: -f6-7) != "$home:$no_shell" ]]; then
  # Also undoes what earlier versions of this script left: a login shell
  # and a password known to everyone.
  "${sudo[@]}" usermod --home "$home" --shell "$no_shell" "$test_user"
  lock_account
fi

# vsftpd checks local logins through PAM; the unpacked package's own service
# file pulls in more than a test needs. No module that starts a process: the
# vsftpd session process reaps any child as its own and then hangs.
if [[ ! -f /etc/pam.d/torvane-vsftpd ]]; then
  printf '%s\n' 'auth required pam_unix.so' 'account required pam_unix.so' \
    'session required pam_permit.so' | "${sudo[@]}" tee /etc/pam.d/torvane-vsftpd >/dev/null
fi
echo "setup-test-servers: vsftpd, proftpd and pure-ftpd ready in $dest"
