#!/usr/bin/env python3
"""Times a complete recursive listing of synthetic trees served by vsftpd on
loopback, by torvane and by the tools a user would pick instead, and checks
that every tool found every entry. Started by bench/run (full benchmark) and
bench/smoke-test.sh (--smoke: completeness only, no figures judged).

Runs alternate client by client within each round (A B C A B C ...), so that
drift of the machine hits every client alike; ratios are taken run by run.
"""
import argparse
import csv
import datetime
import json
import os
import platform
import pwd
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # keep bench/ free of __pycache__
import make_tree  # noqa: E402

HOST = "127.0.0.1"
PASSWORD = "bench@localhost"
CLK_TCK = os.sysconf("SC_CLK_TCK")
GNU_TIME = "/usr/bin/time"
VSFTPD_CANDIDATES = [
    "/opt/torvane-test-servers/vsftpd/usr/sbin/vsftpd",
    "/usr/sbin/vsftpd",
]
INETUTILS_FTPD_UNDER_WORK = "servers/inetutils-ftpd/usr/sbin/ftpd"  # where bench/run unpacks it
ALL_CLIENTS = ["torvane", "torvane-ncdu", "torvane-c4", "torvane-c8", "lftp", "rclone-c1", "rclone", "ftplib-walk"]
TORVANE_CLIENTS = {"torvane": 1, "torvane-ncdu": 1, "torvane-c4": 4, "torvane-c8": 8}  # name: Connections
TORVANE_OUTPUTS = {"torvane-ncdu": "ncdu"}  # name: Output, where not the report alone
REFERENCE_PEER = "rclone-c1"  # the single-connection targets are stated against this one
PARALLEL_PEER = "rclone"      # and those of several connections against rclone's default


def log(msg):
    print(f"[bench] {msg}", flush=True)


# ---------------------------------------------------------------- vsftpd

class Vsftpd:
    """One standalone vsftpd serving `anon_root` anonymously on a free port.

    The listener forks a session per connection and reaps it, so its
    cutime + cstime grow by exactly the CPU the sessions spent: read before
    and after a client run once no session is left. `refused` names the
    clients that cannot list a tree served so, with the reason."""

    name = "vsftpd"
    refused = {}

    def __init__(self, binary, anon_root, work):
        self.binary = binary
        self.anon_root = anon_root
        self.work = work
        self.proc = None
        self.port = None

    def start(self):
        empty = os.path.join(self.work, "vsftpd-empty")
        os.makedirs(empty, exist_ok=True)
        os.chmod(empty, 0o755)  # the secure_chroot_dir: empty, not writable by the session user
        self.port = free_port()
        conf = os.path.join(self.work, f"vsftpd-{self.port}.conf")
        # daemon: any account whose home exists will do, since vsftpd enters
        # the home before it chroots to anon_root; "nobody" has none.
        settings = dict(
            listen="YES", listen_ipv6="NO", listen_address=HOST, listen_port=self.port,
            background="NO", anonymous_enable="YES", local_enable="NO", write_enable="NO",
            no_anon_password="YES", anon_root=self.anon_root, ftp_username="daemon",
            nopriv_user="nobody", secure_chroot_dir=empty, seccomp_sandbox="NO",
            port_enable="YES", connect_from_port_20="NO",
            pasv_enable="YES", pasv_address=HOST, pasv_addr_resolve="NO",  # rclone only speaks passive
            tcp_wrappers="NO", dirmessage_enable="NO", xferlog_enable="NO", syslog_enable="NO",
            max_clients=0, max_per_ip=0, idle_session_timeout=120, data_connection_timeout=120,
        )
        with open(conf, "w") as f:
            for k, v in settings.items():
                f.write(f"{k}={v}\n")
        self.errlog = open(os.path.join(self.work, f"vsftpd-{self.port}.log"), "wb")
        self.proc = subprocess.Popen([self.binary, conf], stdin=subprocess.DEVNULL, stdout=self.errlog,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        return self.wait_listening()

    def wait_listening(self):
        deadline = time.monotonic() + 10
        while not listening(self.port):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                with open(self.errlog.name, errors="replace") as f:
                    raise RuntimeError(f"{self.name} did not start on port {self.port}: {f.read().strip()}")
            time.sleep(0.02)
        return self

    def cpu_seconds(self):
        """Listener's own CPU plus that of every reaped session."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # fields[0] is field 3 (state): utime=14, stime=15, cutime=16, cstime=17
        return sum(int(fields[i]) for i in (11, 12, 13, 14)) / CLK_TCK

    def sessions(self):
        try:
            with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                return f.read().split()
        except OSError:
            return []

    def wait_idle(self, limit=30.0):
        deadline = time.monotonic() + limit
        while self.sessions():
            if time.monotonic() > deadline:
                log(f"warning: vsftpd sessions still running after {limit:.0f} s: {self.sessions()}")
                return False
            time.sleep(0.01)
        return True

    def stop(self):
        if self.proc is None:
            return
        self.wait_idle(10)
        left = self.sessions()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        for pid in left:  # sessions of this listener that outlived it
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        self.errlog.close()
        self.proc = None


class InetutilsFtpd(Vsftpd):
    """GNU inetutils ftpd, which writes a reply in several small pieces with
    Nagle's algorithm on: a client that delays its acknowledgements waits
    some 40 ms for each reply. Run as inetd runs it, from bench/inetd_loop.py
    (which forks and reaps the sessions as vsftpd's listener does), serving
    `anon_root` anonymously.

    Its anonymous login enters the home of the account "ftp": the loop runs
    in a mount namespace of its own, where /etc/passwd is a copy that gives
    "ftp" the tree for its home (and nobody's ids), so that nothing on the
    machine changes and no account is added. It lists with its built-in ls."""

    name = "inetutils ftpd"
    # It hands LIST's argument to its ls split at blanks: "LIST /a b" lists
    # "/a" and "b". These clients then walk wrong paths until they are killed.
    refused = {c: "sends LIST with paths that hold blanks, which this server splits"
               for c in ("rclone-c1", "rclone", "ftplib-walk")}

    def start(self):
        # In active mode it connects from the port below its own.
        while True:
            self.port = free_port()
            try:
                with socket.socket() as s:
                    s.bind((HOST, self.port - 1))
                break
            except OSError:
                continue
        passwd = os.path.join(self.work, f"inetutils-ftpd-{self.port}.passwd")
        try:
            nobody = pwd.getpwnam("nobody")
            ids = (nobody.pw_uid, nobody.pw_gid)
        except KeyError:
            ids = (65534, 65534)
        with open("/etc/passwd") as f:
            kept = [line for line in f if not line.startswith("ftp:")]
        with open(passwd, "w") as f:
            f.writelines(kept)
            f.write(f"ftp:x:{ids[0]}:{ids[1]}:anonymous FTP:{self.anon_root}:/usr/sbin/nologin\n")
        os.chmod(passwd, 0o644)
        binds = ['mount --bind "$0" /etc/passwd']
        if os.path.exists("/etc/ftpusers"):  # a list of refused users; anonymous may be on it
            binds.append("mount --bind /dev/null /etc/ftpusers")
        log_path = os.path.join(self.work, f"inetutils-ftpd-{self.port}.log")
        self.errlog = open(log_path, "wb")
        argv = ["unshare", "--mount", "--propagation", "private",
                "sh", "-c", " && ".join(binds) + ' && exec "$@"', passwd,
                sys.executable, os.path.join(HERE, "inetd_loop.py"), str(self.port), log_path,
                self.binary, "--anonymous-only"]
        self.passwd = passwd
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.errlog,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        return self.wait_listening()

    def stop(self):
        super().stop()
        try:
            os.remove(self.passwd)
        except (AttributeError, OSError):
            pass


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def listening(port):
    # Read from /proc rather than by connecting: a probe connection would be a session.
    want = f"0100007F:{port:04X}"
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            parts = line.split()
            if parts[1] == want and parts[3] == "0A":
                return True
    return False


# ---------------------------------------------------------------- clients

class Client:
    name = ""

    def prepare(self, run_dir, port):
        """argv, env, cwd for one run."""
        raise NotImplementedError

    def entries(self, run_dir, stdout_path, exit_code):
        """(set of paths found, complete-by-its-own-account, note)"""
        raise NotImplementedError


def base_env():
    env = dict(os.environ)
    env["LC_ALL"] = "C.UTF-8"  # names are UTF-8; keep lftp from recoding them
    return env


def read_lines(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")


class Torvane(Client):
    name = "torvane"
    END = b"*** END WRITE DIRECTORY WITH NO ERROR ***"
    PATH_COLUMN = 10 + 1 + 5 + 1 + 12 + 1  # date, time, size or <DIR>, each followed by a blank

    def __init__(self, binary, name="torvane", connections=1, output=None):
        self.binary = binary
        self.name = name
        self.connections = connections
        self.output = output

    def prepare(self, run_dir, port):
        out = os.path.join(run_dir, "out")
        os.makedirs(out)
        ini = os.path.join(run_dir, "torvane.ini")
        with open(ini, "w") as f:
            f.write(f"[General]\r\nHost={HOST}\r\nPort={port}\r\nUser=anonymous\r\nPassword={PASSWORD}\r\n"
                    f"Dir={out}\r\nTimeout=60\r\nConnections={self.connections}\r\n")
            if self.output:
                f.write(f"Output={self.output}\r\n")
        return [self.binary, ini], base_env(), run_dir

    def entries(self, run_dir, stdout_path, exit_code):
        report = os.path.join(run_dir, "out", "RIVAZ", HOST)
        if not os.path.exists(report):
            return set(), False, "no report"
        lines = [line.rstrip(b"\r") for line in read_lines(report)]
        found, ended = set(), False
        for line in lines[1:]:
            if line == self.END:
                ended = True
                break
            if not line:
                continue
            path = line[self.PATH_COLUMN:]
            if line[self.PATH_COLUMN - 13:self.PATH_COLUMN - 1].strip() == b"<DIR>":
                path += b"/"
            found.add(path)
        note = "" if ended else "no end marker"
        if ended and self.output == "ncdu":
            # The tree for ncdu must hold what the report holds, no more.
            in_tree = self.ncdu_entries(os.path.join(run_dir, "out", "RIVAZ", HOST + ".ncdu.json"))
            if in_tree != found:
                note, ended = f"the ncdu file differs from the report in {len(in_tree ^ found)} entries", False
        return found, ended and exit_code == 0, note

    @staticmethod
    def ncdu_entries(path):
        try:
            with open(path, "rb") as f:
                doc = json.loads(f.read().decode("utf-8", "surrogateescape"))
        except (OSError, ValueError):
            return set()
        found = set()
        stack = [(item, b"") for item in doc[3][1:]]
        while stack:
            item, parent = stack.pop()
            head = item[0] if isinstance(item, list) else item
            path = parent + b"/" + head["name"].encode("utf-8", "surrogateescape")
            found.add(path + b"/" if isinstance(item, list) else path)
            if isinstance(item, list):
                stack.extend((child, path) for child in item[1:])
        return found


class Lftp(Client):
    name = "lftp"

    def prepare(self, run_dir, port):
        script = (f"set ftp:passive-mode off; set net:max-retries 2; set net:timeout 60; "
                  f"open -u anonymous,{PASSWORD} -p {port} {HOST}; find -l /")
        return ["lftp", "-c", script], base_env(), run_dir

    def entries(self, run_dir, stdout_path, exit_code):
        found = set()
        for line in read_lines(stdout_path):
            # "perms  owner/group  size date time /path": the path is the first
            # field that starts with "/" (a name cannot hold one).
            cut = line.find(b" /")
            if cut < 0:
                continue
            path = line[cut + 1:]
            if path != b"/":
                found.add(path)
        return found, exit_code == 0, ""


class Rclone(Client):
    def __init__(self, name, extra, obscured):
        self.name = name
        self.extra = extra
        self.obscured = obscured

    def prepare(self, run_dir, port):
        env = base_env()
        conf = os.path.join(run_dir, "rclone.conf")
        open(conf, "w").close()
        env.update(RCLONE_CONFIG=conf, RCLONE_FTP_HOST=HOST, RCLONE_FTP_PORT=str(port),
                   RCLONE_FTP_USER="anonymous", RCLONE_FTP_PASS=self.obscured)
        return ["rclone", "lsf", "-R", *self.extra, ":ftp:/"], env, run_dir

    def entries(self, run_dir, stdout_path, exit_code):
        found = {b"/" + line for line in read_lines(stdout_path) if line}
        return found, exit_code == 0, ""


class FtplibWalk(Client):
    name = "ftplib-walk"

    def prepare(self, run_dir, port):
        return [sys.executable, os.path.join(HERE, "ftplib_walk.py"), HOST, str(port),
                "--password", PASSWORD], base_env(), run_dir

    def entries(self, run_dir, stdout_path, exit_code):
        found = {line for line in read_lines(stdout_path) if line}
        return found, exit_code == 0, ""


# ---------------------------------------------------------------- one run

def time_wait_count():
    """Sockets in TIME_WAIT in this network namespace."""
    count = 0
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                count += sum(1 for line in f if line.split(None, 4)[3] == "06")
        except (OSError, StopIteration):
            pass
    return count


def settle(limit, max_wait):
    """Waits, at most max_wait seconds, for TIME_WAIT sockets to drop to limit.

    In active mode the server connects out for every listing, and each such
    connection leaves a socket in TIME_WAIT for a minute. Tens of thousands
    of them make every further connect() search longer for a free port, so a
    run right after a large one pays for its predecessor. Starting each run
    from the same low count keeps the clients comparable.
    Returns (count at start of the run, seconds waited)."""
    start = time.monotonic()
    count = time_wait_count()
    while limit is not None and count > limit and time.monotonic() - start < max_wait:
        time.sleep(0.5)
        count = time_wait_count()
    return count, time.monotonic() - start


def kill_group(proc):
    """Kills the client's own process group, started by timed_run."""
    if proc.returncode is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            proc.wait(10)
        except (subprocess.TimeoutExpired, ChildProcessError):
            pass


def wait_client(proc, use_gnu_time, timeout):
    """(rusage or None, timed out) once the client has ended or been killed.

    Waits on a pidfd: Popen.wait(timeout) polls with sleeps of up to 50 ms,
    which would round every wall time up to that grid."""
    pidfd = os.pidfd_open(proc.pid)
    try:
        ended = select.select([pidfd], [], [], timeout)[0]
    finally:
        os.close(pidfd)
    if not ended:
        os.killpg(proc.pid, signal.SIGKILL)  # its own group, started by timed_run
    if use_gnu_time:
        proc.wait()
        return None, not ended
    # No GNU time: the child's own rusage through wait4.
    _, status, rusage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return rusage, not ended


def timed_run(client, server, tree, round_no, work, timeout, settle_limit=None, settle_max=70.0):
    run_dir = tempfile.mkdtemp(prefix=f"{tree['name']}-{client.name}-{round_no}-", dir=os.path.join(work, "runs"))
    argv, env, cwd = client.prepare(run_dir, server.port)
    stdout_path = os.path.join(run_dir, "stdout")
    stderr_path = os.path.join(run_dir, "stderr")
    time_path = os.path.join(run_dir, "time")
    use_gnu_time = os.access(GNU_TIME, os.X_OK)
    if use_gnu_time:
        argv = [GNU_TIME, "-f", "%e %U %S %M", "-o", time_path, *argv]
    server.wait_idle()
    time_wait, settled = settle(settle_limit, settle_max)
    server_before = server.cpu_seconds()
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=cwd, env=env,
                                start_new_session=True)
        try:
            rusage, timed_out = wait_client(proc, use_gnu_time, timeout)
        except BaseException:
            kill_group(proc)  # interrupted: leave no client behind, nor its half output
            shutil.rmtree(run_dir, ignore_errors=True)
            raise
        wall = time.perf_counter() - start
    exit_code = proc.returncode
    server.wait_idle()
    server_cpu = server.cpu_seconds() - server_before
    if use_gnu_time:
        user = sys_ = rss_kb = float("nan")
        try:
            with open(time_path) as f:
                last = f.read().strip().splitlines()[-1].split()
            _, user, sys_, rss_kb = float(last[0]), float(last[1]), float(last[2]), int(last[3])
        except (OSError, IndexError, ValueError):
            pass
    else:
        # The child's maxrss would count the forked copy of this interpreter
        # before exec, so without GNU time there is no peak RSS to show.
        user, sys_, rss_kb = rusage.ru_utime, rusage.ru_stime, float("nan")
    found, own_ok, note = client.entries(run_dir, stdout_path, exit_code)
    expected = tree["manifest"]
    missing = expected - found
    extra = found - expected
    complete = own_ok and not missing and not extra and not timed_out
    if timed_out:
        note = (note + "; " if note else "") + f"killed after {timeout:.0f} s"
    row = dict(tree=tree["name"], client=client.name, round=round_no, wall_s=wall, user_s=user, sys_s=sys_,
               cpu_s=user + sys_, peak_rss_kb=rss_kb, server_cpu_s=server_cpu, exit_code=exit_code,
               entries_found=len(found), entries_expected=len(expected), missing=len(missing),
               extra=len(extra), complete=complete, time_wait_at_start=time_wait, settle_s=settled, note=note)
    if complete:
        shutil.rmtree(run_dir)
    else:
        sample = sorted(missing)[:3] + sorted(extra)[:3]
        log(f"INCOMPLETE {client.name} on {tree['name']} round {round_no}: exit {exit_code}, "
            f"{len(found)}/{len(expected)} found, {len(missing)} missing, {len(extra)} extra {note}; "
            f"e.g. {[s.decode('utf-8', 'replace') for s in sample]}; kept {run_dir}")
    return row


# ---------------------------------------------------------------- summary

def med(values):
    values = [v for v in values if v == v]  # drop NaN
    return statistics.median(values) if values else float("nan")


def summarise(rows, trees, clients):
    summary = []
    for tree in trees:
        for c in clients:
            runs = [r for r in rows if r["tree"] == tree and r["client"] == c]
            if not runs:
                continue
            summary.append(dict(
                tree=tree, client=c, runs=len(runs), complete_runs=sum(r["complete"] for r in runs),
                wall_s=med(r["wall_s"] for r in runs), cpu_s=med(r["cpu_s"] for r in runs),
                user_s=med(r["user_s"] for r in runs), sys_s=med(r["sys_s"] for r in runs),
                peak_rss_kb=med(r["peak_rss_kb"] for r in runs), server_cpu_s=med(r["server_cpu_s"] for r in runs),
                time_wait_at_start=med(r["time_wait_at_start"] for r in runs),
                entries_found=min(r["entries_found"] for r in runs), entries_expected=runs[0]["entries_expected"]))
    return summary


def pairwise(rows, tree, a, b, key):
    ra = sorted((r for r in rows if r["tree"] == tree and r["client"] == a), key=lambda r: r["round"])
    rb = sorted((r for r in rows if r["tree"] == tree and r["client"] == b), key=lambda r: r["round"])
    ratios = [x[key] / y[key] for x, y in zip(ra, rb) if y[key] and y[key] == y[key] and x[key] == x[key]]
    trusted = all(r["complete"] for r in ra + rb)
    return (statistics.median(ratios) if ratios else float("nan")), trusted


def csv_row(row):
    return {k: (round(v, 6) if isinstance(v, float) else v) for k, v in row.items()}


def fmt(v, digits=3):
    if isinstance(v, float):
        if v != v:
            return "n/a"
        return f"{v:.{digits}f}"
    return str(v)


def machine_info(torvane_bin, vsftpd_bin, inetutils_bin=None):
    def first_line(cmd, shell=False):
        try:
            out = subprocess.run(cmd, shell=shell, capture_output=True, text=True, timeout=20)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "n/a"
    model = "n/a"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    info = {
        "cores (online)": os.cpu_count(),
        "cores (usable by this process)": len(os.sched_getaffinity(0)),
        "cpu": model,
        "kernel": platform.release(),
        "memory": first_line("awk '/MemTotal/ {printf \"%.1f GiB\", $2/1048576}' /proc/meminfo", shell=True),
        "vsftpd": first_line(f"'{vsftpd_bin}' -v 0>&1", shell=True),
        "inetutils ftpd": first_line([inetutils_bin, "--version"]) if inetutils_bin else "not run",
        "lftp": first_line(["lftp", "--version"]),
        "rclone": first_line(["rclone", "version"]),
        "python": platform.python_version(),
        "torvane": first_line([torvane_bin, "--version"]) if torvane_bin else "not run",
    }
    return info


def report(rows, trees, clients, info, meta, results_dir, write_files):
    tree_names = [t for t in ("empty", "smoke", "S", "L", "W-vsftpd", "W-inetutils") if t in trees]
    summary = summarise(rows, tree_names, clients)
    md = []
    md.append(f"# Listing benchmark, {meta['when']}")
    md.append("")
    for k, v in info.items():
        md.append(f"- {k}: {v}")
    md.append(f"- rounds: {meta['rounds']}")
    md.append("- trees: " + ", ".join(f"{t} = {trees[t]['dirs']} dirs + {trees[t]['files']} files ({trees[t]['server']})"
                                      for t in tree_names))
    md.append("")
    md.append("## Medians per tree and client")
    md.append("")
    md.append("| tree | client | runs | complete | entries found/expected | wall s | client CPU s | user s | sys s | peak RSS KiB | server CPU s | TIME_WAIT at start |")
    md.append("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for s in summary:
        md.append(f"| {s['tree']} | {s['client']} | {s['runs']} | {s['complete_runs']}/{s['runs']} | "
                  f"{s['entries_found']}/{s['entries_expected']} | {fmt(s['wall_s'])} | {fmt(s['cpu_s'])} | "
                  f"{fmt(s['user_s'])} | {fmt(s['sys_s'])} | {fmt(s['peak_rss_kb'], 0)} | {fmt(s['server_cpu_s'])} | "
                  f"{fmt(s['time_wait_at_start'], 0)} |")
    md.append("")
    ratio_rows = []
    if "torvane" in clients:
        md.append("## torvane / peer, median of run-by-run ratios (below 1 = torvane cheaper)")
        md.append("")
        md.append("| tree | peer | wall | client CPU | peak RSS | server CPU | all runs complete |")
        md.append("|---|---|---:|---:|---:|---:|---|")
        for t in tree_names:
            if t == "empty":
                continue
            for peer in clients:
                if peer in TORVANE_CLIENTS:
                    continue
                vals = {k: pairwise(rows, t, "torvane", peer, k) for k in ("wall_s", "cpu_s", "peak_rss_kb", "server_cpu_s")}
                if all(v[0] != v[0] for v in vals.values()):
                    continue
                trusted = all(v[1] for v in vals.values())
                ratio_rows.append(dict(tree=t, peer=peer, **{k: v[0] for k, v in vals.items()}, trusted=trusted))
                md.append(f"| {t} | {peer} | " + " | ".join(fmt(vals[k][0]) for k in ("wall_s", "cpu_s", "peak_rss_kb", "server_cpu_s"))
                          + f" | {'yes' if trusted else 'NO'} |")
        md.append("")

    by = {(s["tree"], s["client"]): s for s in summary}
    growth = {}
    if "L" in trees and "empty" in trees:
        md.append("## Growth of peak RSS from the empty root to L")
        md.append("")
        md.append("| client | peak RSS empty KiB | peak RSS L KiB | bytes per entry |")
        md.append("|---|---:|---:|---:|")
        entries_l = trees["L"]["entries"]
        for c in clients:
            e, l_ = by.get(("empty", c)), by.get(("L", c))
            if not e or not l_:
                continue
            growth[c] = (l_["peak_rss_kb"] - e["peak_rss_kb"]) * 1024 / entries_l
            md.append(f"| {c} | {fmt(e['peak_rss_kb'], 0)} | {fmt(l_['peak_rss_kb'], 0)} | {fmt(growth[c], 1)} |")
        md.append("")
    scale = {}
    if "S" in trees and "L" in trees:
        md.append("## Cost of L over S (medians; L has 10x the entries of S)")
        md.append("")
        md.append("| client | wall L/S | client CPU L/S | server CPU L/S |")
        md.append("|---|---:|---:|---:|")
        for c in clients:
            s_, l_ = by.get(("S", c)), by.get(("L", c))
            if not s_ or not l_:
                continue
            scale[c] = {k: (l_[k] / s_[k] if s_[k] else float("nan")) for k in ("wall_s", "cpu_s", "server_cpu_s")}
            md.append(f"| {c} | {fmt(scale[c]['wall_s'], 2)} | {fmt(scale[c]['cpu_s'], 2)} | {fmt(scale[c]['server_cpu_s'], 2)} |")
        md.append("")

    per_dir = {}
    if "W-vsftpd" in trees or "W-inetutils" in trees:
        listed = trees.get("W-vsftpd", trees.get("W-inetutils"))["dirs"] + 1  # and the root
        md.append(f"## Per directory on W ({listed} directories listed): vsftpd beside a server that writes in small pieces")
        md.append("")
        md.append("Median wall time of a run divided by the directories it lists; the small-writes server is inetutils "
                  "ftpd, run as inetd runs it.")
        md.append("")
        md.append("| client | vsftpd ms/dir | inetutils ftpd ms/dir | all runs complete |")
        md.append("|---|---:|---:|---|")
        for c in clients:
            cells, trusted, seen = [], True, False
            for t in ("W-vsftpd", "W-inetutils"):
                s_ = by.get((t, c))
                value = s_["wall_s"] * 1000 / listed if s_ else float("nan")
                per_dir[(t, c)] = value
                cells.append(fmt(value, 2) if s_ else "not run")
                if s_:
                    seen = True
                    trusted = trusted and s_["complete_runs"] == s_["runs"]
            if seen:
                md.append(f"| {c} | " + " | ".join(cells) + f" | {'yes' if trusted else 'NO'} |")
        md.append("")

    if "torvane" in clients and not meta["smoke"]:
        md.append("## Targets for torvane")
        md.append("")
        md.append("| target | measured | verdict |")
        md.append("|---|---:|---|")

        def verdict(value, limit, trusted=True):
            if value != value:
                return "not measured"
            ok = value <= limit
            return ("met" if ok else "MISSED") + ("" if trusted else " (incomplete runs)")
        rr = {(r["tree"], r["peer"]): r for r in ratio_rows}
        for t in ("S", "L"):
            r = rr.get((t, REFERENCE_PEER))
            w = r["wall_s"] if r else float("nan")
            c = r["cpu_s"] if r else float("nan")
            tr = r["trusted"] if r else True
            md.append(f"| wall <= 0.8x {REFERENCE_PEER} on {t} | {fmt(w)} | {verdict(w, 0.8, tr)} |")
            md.append(f"| client CPU <= 0.3x {REFERENCE_PEER} on {t} | {fmt(c)} | {verdict(c, 0.3, tr)} |")
        g = growth.get("torvane", float("nan"))
        md.append(f"| peak RSS growth empty -> L <= 16 B/entry | {fmt(g, 1)} | {verdict(g, 16)} |")
        if "torvane-ncdu" in clients:
            for t in ("S", "L"):
                w, w_ok = pairwise(rows, t, "torvane-ncdu", "torvane", "wall_s")
                md.append(f"| torvane-ncdu: wall <= 1.1x torvane on {t} | {fmt(w)} | {verdict(w, 1.1, w_ok)} |")
        sc = scale.get("torvane", {})
        for many in ("torvane-c4", "torvane-c8"):
            if many not in clients:
                continue
            w, w_ok = pairwise(rows, "L", many, PARALLEL_PEER, "wall_s")
            c, c_ok = pairwise(rows, "L", many, PARALLEL_PEER, "cpu_s")
            md.append(f"| {many}: wall <= 0.7x {PARALLEL_PEER} on L | {fmt(w)} | {verdict(w, 0.7, w_ok)} |")
            md.append(f"| {many}: client CPU <= 0.5x {PARALLEL_PEER} on L | {fmt(c)} | {verdict(c, 0.5, c_ok)} |")
        small = by.get(("W-inetutils", "torvane"))
        v = per_dir.get(("W-inetutils", "torvane"), float("nan"))
        md.append(f"| wall per directory on W from inetutils ftpd <= 3 ms | {fmt(v, 2)} | "
                  f"{verdict(v, 3, not small or small['complete_runs'] == small['runs'])} |")
        md.append(f"| wall L <= 11x S | {fmt(sc.get('wall_s', float('nan')), 2)} | {verdict(sc.get('wall_s', float('nan')), 11)} |")
        md.append(f"| client CPU L <= 11x S | {fmt(sc.get('cpu_s', float('nan')), 2)} | {verdict(sc.get('cpu_s', float('nan')), 11)} |")
        md.append("")
    text = "\n".join(md) + "\n"
    print(text)
    if write_files:
        os.makedirs(results_dir, exist_ok=True)
        stamp = meta["stamp"]
        fields = ["tree", "client", "runs", "complete_runs", "entries_found", "entries_expected", "wall_s", "cpu_s",
                  "user_s", "sys_s", "peak_rss_kb", "server_cpu_s", "time_wait_at_start", "wall_ratio_vs_" + REFERENCE_PEER,
                  "cpu_ratio_vs_" + REFERENCE_PEER, "rss_growth_bytes_per_entry", "cores"]
        rr = {(r["tree"], r["peer"]): r for r in ratio_rows}
        for name in (f"{stamp}.csv", "latest.csv"):
            with open(os.path.join(results_dir, name), "w", newline="") as f:
                w = csv.DictWriter(f, fieldnames=fields)
                w.writeheader()
                for s in summary:
                    ref = rr.get((s["tree"], REFERENCE_PEER)) if s["client"] == "torvane" else None
                    w.writerow(csv_row(dict(s, cores=info["cores (online)"],
                                    **{"wall_ratio_vs_" + REFERENCE_PEER: ref["wall_s"] if ref else "",
                                       "cpu_ratio_vs_" + REFERENCE_PEER: ref["cpu_s"] if ref else "",
                                       "rss_growth_bytes_per_entry": growth.get(s["client"], "") if s["tree"] == "L" else ""})))
        for name in (f"{stamp}-runs.csv", "latest-runs.csv"):
            with open(os.path.join(results_dir, name), "w", newline="") as f:
                w = csv.DictWriter(f, fieldnames=list(rows[0].keys()) if rows else ["tree"])
                w.writeheader()
                w.writerows(csv_row(r) for r in rows)
        for name in (f"{stamp}.md", "latest.md"):
            with open(os.path.join(results_dir, name), "w") as f:
                f.write(text)
        log(f"results: {results_dir}/{stamp}.md, .csv, -runs.csv (and latest.*)")


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--torvane", help="built torvane binary; without it only the peers run")
    ap.add_argument("--vsftpd", help="vsftpd binary (default: the unpacked test server, then /usr/sbin)")
    ap.add_argument("--inetutils-ftpd",
                    help="inetutils ftpd binary for tree W's small-writes server (default: where bench/run unpacks it)")
    ap.add_argument("--work", default=os.environ.get("TORVANE_BENCH_WORK", "/var/tmp/torvane-bench"),
                    help="cache of trees and scratch space (default %(default)s)")
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    ap.add_argument("--only", action="append", choices=["S", "L", "W"], help="tree to run (repeatable; default all)")
    ap.add_argument("--clients", help="comma list out of " + ",".join(ALL_CLIENTS))
    ap.add_argument("--rounds-s", type=int, default=5)
    ap.add_argument("--rounds-l", type=int, default=3)
    ap.add_argument("--rounds-w", type=int, default=3)
    ap.add_argument("--rounds-empty", type=int, default=3)
    ap.add_argument("--run-timeout", type=float, default=900.0, help="seconds before one run is killed")
    ap.add_argument("--time-wait-limit", type=int, default=5000,
                    help="before each run, wait until at most this many sockets are in TIME_WAIT (default %(default)s)")
    ap.add_argument("--settle-max", type=float, default=70.0,
                    help="longest wait for TIME_WAIT sockets to expire, in seconds (default %(default)s)")
    ap.add_argument("--no-settle", action="store_true", help="start each run at once")
    ap.add_argument("--smoke", action="store_true",
                    help="tiny tree, one round, torvane and the ftplib walker; completeness only")
    args = ap.parse_args()
    # A stop request unwinds through the finally blocks, which end vsftpd
    # and the running client.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda signum, _frame: sys.exit(128 + signum))

    if os.geteuid() != 0:
        sys.exit("bench: must run as root (vsftpd chroots into the tree)")
    vsftpd_bin = args.vsftpd or next((p for p in VSFTPD_CANDIDATES if os.access(p, os.X_OK)), None)
    if not vsftpd_bin:
        sys.exit("bench: no vsftpd found (bench/run unpacks one into /opt/torvane-test-servers/vsftpd)")
    if not args.smoke and not os.access(GNU_TIME, os.X_OK):
        sys.exit(f"bench: {GNU_TIME} (GNU time, for peak RSS) is missing: apt-get install time")
    inetutils_bin = args.inetutils_ftpd or os.path.join(os.path.abspath(args.work), INETUTILS_FTPD_UNDER_WORK)
    if not os.access(inetutils_bin, os.X_OK):
        if args.inetutils_ftpd:
            sys.exit(f"bench: inetutils ftpd binary {args.inetutils_ftpd} is not executable")
        inetutils_bin = None
    if args.torvane and not os.access(args.torvane, os.X_OK):
        sys.exit(f"bench: torvane binary {args.torvane} is not executable")

    # (label, tree, rounds, server): W is served by vsftpd and by the small-writes server.
    if args.smoke:
        tree_plan = [("smoke", "smoke", 1, Vsftpd)]
        wanted = ["torvane", "ftplib-walk"]
    else:
        only = args.only or ["S", "L", "W"]
        tree_plan = [("empty", "empty", args.rounds_empty, Vsftpd)]
        for t in only:
            if t == "W":
                tree_plan.append(("W-vsftpd", "W", args.rounds_w, Vsftpd))
                if inetutils_bin:
                    tree_plan.append(("W-inetutils", "W", args.rounds_w, InetutilsFtpd))
                else:
                    log("no inetutils ftpd (bench/run unpacks one): tree W is served by vsftpd only")
            else:
                tree_plan.append((t, t, args.rounds_s if t == "S" else args.rounds_l, Vsftpd))
        wanted = args.clients.split(",") if args.clients else list(ALL_CLIENTS)
    unknown = set(wanted) - set(ALL_CLIENTS)
    if unknown:
        sys.exit(f"bench: unknown clients {sorted(unknown)}")
    if any(w in TORVANE_CLIENTS for w in wanted) and not args.torvane:
        if args.smoke:
            sys.exit("bench: --smoke needs --torvane")
        log("no torvane binary given: running the peers only")
        wanted = [w for w in wanted if w not in TORVANE_CLIENTS]
    for tool, needed_by in (("lftp", "lftp"), ("rclone", "rclone"), ("rclone", "rclone-c1")):
        if needed_by in wanted and not shutil.which(tool):
            log(f"{tool} not installed: skipping {needed_by}")
            wanted.remove(needed_by)

    clients = []
    for name in wanted:
        if name in TORVANE_CLIENTS:
            clients.append(Torvane(os.path.abspath(args.torvane), name, TORVANE_CLIENTS[name],
                                   TORVANE_OUTPUTS.get(name)))
        elif name == "lftp":
            clients.append(Lftp())
        elif name.startswith("rclone"):
            obscured = subprocess.run(["rclone", "obscure", PASSWORD], capture_output=True, text=True,
                                      check=True).stdout.strip()
            clients.append(Rclone(name, ["--checkers", "1"] if name == "rclone-c1" else [], obscured))
        elif name == "ftplib-walk":
            clients.append(FtplibWalk())
    names = [c.name for c in clients]

    work = os.path.abspath(args.work)
    os.makedirs(os.path.join(work, "runs"), exist_ok=True)
    trees_root = os.path.join(work, "trees")
    os.makedirs(trees_root, exist_ok=True)
    trees = {}
    for label, name, _, server_kind in tree_plan:
        t0 = time.monotonic()
        tree_dir = make_tree.build(name, trees_root)
        with open(os.path.join(tree_dir, "tree.json")) as f:
            meta = json.load(f)
        with open(os.path.join(tree_dir, "manifest.txt"), "rb") as f:
            manifest = {line for line in f.read().split(b"\n") if line}
        trees[label] = dict(meta, name=label, root=os.path.join(tree_dir, "root"), manifest=manifest,
                            server=server_kind.name)
        log(f"tree {label}: {meta['dirs']} dirs, {meta['files']} files ({time.monotonic() - t0:.1f} s to make or find)")

    now = datetime.datetime.now()
    meta = dict(when=now.strftime("%Y-%m-%d %H:%M:%S"), stamp=now.strftime("%Y%m%d-%H%M%S"), smoke=args.smoke,
                rounds=", ".join(f"{label} x{r}" for label, _, r, _ in tree_plan))
    settle_limit = None if args.smoke or args.no_settle else args.time_wait_limit
    load_before = os.getloadavg()
    rows = []
    for name, _, rounds, server_kind in tree_plan:
        tree = trees[name]
        server = server_kind(vsftpd_bin if server_kind is Vsftpd else inetutils_bin, tree["root"], work).start()
        try:
            log(f"{server.name} on {HOST}:{server.port} serving {name}")
            runnable = [c for c in clients if c.name not in server.refused]
            for c in clients:
                if c.name in server.refused:
                    log(f"{c.name} is not run on {name}: it {server.refused[c.name]}")
            warm = FtplibWalk() if "ftplib-walk" not in server.refused else (runnable[0] if runnable else None)
            if not args.smoke and warm is not None:
                # One untimed walk first, so that every timed run finds the
                # server's inode and dentry caches equally warm.
                timed_run(warm, server, tree, 0, work, args.run_timeout)
            for rnd in range(1, rounds + 1):
                for client in runnable:
                    row = timed_run(client, server, tree, rnd, work, args.run_timeout, settle_limit, args.settle_max)
                    rows.append(row)
                    log(f"{name} round {rnd}/{rounds} {client.name:12s} wall {row['wall_s']:8.3f} s  "
                        f"cpu {row['cpu_s']:7.3f} s  rss {row['peak_rss_kb']} KiB  "
                        f"server {row['server_cpu_s']:6.2f} s  {'complete' if row['complete'] else 'INCOMPLETE'}  "
                        f"(TIME_WAIT {row['time_wait_at_start']}, waited {row['settle_s']:.0f} s)")
        finally:
            server.stop()

    info = machine_info(args.torvane and os.path.abspath(args.torvane), vsftpd_bin,
                        inetutils_bin if any(k is InetutilsFtpd for *_, k in tree_plan) else None)
    info["load average (1, 5, 15 min) before / after"] = (
        " ".join(f"{v:.2f}" for v in load_before) + " / " + " ".join(f"{v:.2f}" for v in os.getloadavg()))
    report(rows, trees, names, info, meta, os.path.abspath(args.results), write_files=not args.smoke)
    incomplete = [r for r in rows if not r["complete"]]
    if args.smoke:
        bad = sorted({r["client"] for r in incomplete})
        if bad:
            log(f"smoke: FAILED, incomplete listing by {', '.join(bad)}")
            return 1
        log(f"smoke: every client found all {trees['smoke']['entries']} entries")
        return 0
    if any(r["client"] in TORVANE_CLIENTS for r in incomplete):
        log("torvane missed entries in some runs (see above)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
