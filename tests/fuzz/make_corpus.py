#!/usr/bin/env python3
# Writes the fuzz targets' seed inputs (corpus/<target>/seed-*) from the unit
# tests' own cases, in each target's input layout. Run it again when those
# cases change; it leaves the kept crash-* regression inputs alone.
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"

# Server kinds as the program numbers them.
UNKNOWN, UNIX, WINDOWS_NT, IBM_MVS, MULTINET, VMS_UCX, UNIX_BSD, UNIX_OSF1 = 0, 1, 3, 4, 8, 9, 10, 11
# Days the listing_line target can read on (index into its table).
TODAY, IN_1997, NEW_YEAR_2027 = 0, 1, 2

PIECE_ACTION = 0x80
PIECE_LONG = 0x40


def pieces(data, action=False):
    """Cuts bytes into (control, piece) pairs the targets read back."""
    out = []
    while data:
        if len(data) >= 128:
            count = min(len(data) // 128, 64)
            control, length = PIECE_LONG | (count - 1), count * 128
        else:
            length = min(len(data), 64)
            control = length - 1
        if action and not out:
            control |= PIECE_ACTION
        out.append((control, data[:length]))
        data = data[length:]
    return out


def provider_input(options, cut):
    """Front: the pieces' bytes; back: options last, then one control per piece."""
    front = b"".join(piece for _, piece in cut)
    back = bytes(control for control, _ in reversed(cut)) + bytes([options])
    return front + back


def bytewise(data, action=False):
    cut = [(0, data[i:i + 1]) for i in range(len(data))]
    if action and cut:
        cut[0] = (PIECE_ACTION, cut[0][1])
    return cut


# ---- reply_reader: the reply reader tests' cases and a login as it goes.

REPLY_CASES = {
    "single": b"220 Ready\r\n",
    "multi-line": b"230-Welcome\r\n230-Second\r\n230 Done\r\n",
    "continuation-with-blanks": b"214-Commands\r\n  USER PASS\r\n214 End\r\n",
    "other-code-inside": b"220-Hello\r\n221 x\r\n220 Go\r\n",
    "blank-line-inside": b"230-a\r\n \r\n230 b\r\n",
    "short-lines-never-end": b"230-a\r\nab\n230 b\r\n",
    "transfer-then-final": b"150 Opening\r\n226 Done\r\n",
    "already-open": b"125 Open\r\n226 Done\r\n",
    "not-a-number": b"abc ok\r\n",
    "empty-line-first": b"\r\n220 ok\r\n",
    "upper-case": b"220 Ready\r\n",
    "after-final": b"220 a\r\n331 b\r\n",
}

LOGIN = [
    b"220 ready\r\n",
    b"331 password\r\n",
    b"230 in\r\n",
    b"215 UNIX Type: L8\r\n",
    b"214-The following commands\r\n214-are from NCSA\r\n214 end\r\n",
    b"200 PORT ok\r\n",
    b"150 Here comes the listing\r\n226 Done\r\n",
    b"221 Goodbye\r\n",
]

SYSTEM_REPLIES = [
    b"215 UNIX TYPE: L8 VERSION: BSD-199103\r\n", b"215 UNIX emulated by WINDOWS_NT\r\n",
    b"215 Windows_NT\r\n", b"215 MVS is the operating system of this server\r\n", b"215 QVT\r\n",
    b"215 VMS MultiNet V4.4\r\n", b"215 OSF/1 UNIX\r\n", b"215 CHAMALEON\r\n", b"215 CLIX\r\n",
    b"214-PC TCP SERVER\r\n214 end\r\n", b"214-CUTCP\r\n214 end\r\n",
    b"200 MSDOS-like directory output is on\r\n", b"332 account\r\n", b"421 bye\r\n",
    b"425 no data connection\r\n", b"550 permission denied\r\n",
]


def reply_seeds():
    seeds = {}
    for name, data in REPLY_CASES.items():
        seeds[name] = provider_input(0, pieces(data))
        seeds[name + "-bytewise"] = provider_input(0, bytewise(data))
    login = []
    for reply in LOGIN:
        login += pieces(reply, action=True)
    seeds["login"] = provider_input(0x02, login)
    seeds["login-traced"] = provider_input(0x03, login)
    system = []
    for reply in SYSTEM_REPLIES:
        system += pieces(reply, action=True)
    seeds["system-replies"] = provider_input(0, system)
    seeds["server-closes"] = provider_input(0x02, pieces(b"220-half\r\n"))
    seeds["too-long"] = provider_input(0, pieces((b"220-" + b"x" * 200 + b"\r\n") * 60))
    seeds["endless-line"] = provider_input(0, pieces(b"y" * 4096 * 4))
    return seeds


# ---- listing_line and data_line: the normaliser tests' rows.

VSFTPD = "-rw-r--r--    1 1000     1000            5 Dec 22 10:00 "
NAME255, NAME256 = "n" * 255, "m" * 256

ROWS = [
    ("-rw-r--r--   1 root     other      12345 Jan 15 12:34 README\r", UNIX, IN_1997),
    ("drwxr-xr-x   2 root     other        512 Nov  8  1996 pub", UNIX, IN_1997),
    ("-rw-r--r--   1 root     other      abcde Jan 15 12:34 X", UNIX, IN_1997),
    ("-rw-r--r--   1 root     other      abcde Jan 15 12:34 XY", UNIX, IN_1997),
    ("drwxr-xr-x   2 root     other        512 Nov     1996 pub", UNIX, IN_1997),
    ("drwxr-xr-x   2 root     other        512 Nov  8  1996 .", UNIX, IN_1997),
    ("drwxr-xr-x   2 root     other        512 Nov  8  1996 ..\r", UNIX, IN_1997),
    ("-rw-r--r--   1 root     other        120 Nov  8  1996 .profile", UNIX, IN_1997),
    ("-rw-r--r--   1 root     other        100 Jan 15 12:34 a b.txt \r", UNIX, IN_1997),
    ("lrwxrwxrwx   1 root     other          7 Jan 15 12:34 bin -> usr/bin", UNIX, IN_1997),
    ("-rw-r--r--   1 root     other        100 jan 15 12:34 lower", UNIX, IN_1997),
    ("-rw-r--r--   1 root     other       12345 Jan 15 12:34 README", UNIX_BSD, IN_1997),
    ("drwxr-xr-x   2 root     other         512 Nov     1996 pub", UNIX_OSF1, IN_1997),
    ("drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub", UNIX, TODAY),
    ("-rw-r--r--    1 1000     1000     5368709120 Dec 22 10:00 big.iso", UNIX, TODAY),
    ("drwxr-xr-x   2 root     root         4096 Dec 22 10:00 pub", UNIX, TODAY),
    ("-rw-r--r--   1 owner group 0 Dec 22 10:00 a", UNIX, TODAY),
    ("drwxr-xr-x   2 ftp      ftp          4096 Dec 22 10:00 pub", UNIX, TODAY),
    ("drwxr-xr-x    2 1000       1000             4096 Dec 22 10:00 pub", UNIX, TODAY),
    ("-rw-r--r--   1 root     other  123456789 Jan 15 12:34 xy", UNIX, IN_1997),
    ("-rw-r--r-- 1 may may 100 Dec 22 10:00 Jan  5  2020 x", UNIX, TODAY),
    ("-rw-r--r--   1 owner  1234 Jan  5  2020 x", UNIX, TODAY),
    ("drwxr-xr-x    2 0        0            4096 Dec 22 10:00 pub", UNIX_BSD, TODAY),
    ("-rw-r--r--    1 0        0        4294967296 Dec 22 10:00 four", UNIX, TODAY),
    ("-rw-r--r--    1 0        0        99999999999999999999999 Dec 22 10:00 huge", UNIX, TODAY),
    ("-rw-r--r-- 1 0 0 5 Dec 22 9:05 early", UNIX, TODAY),
    (VSFTPD[:47] + "24 10:00 soon", UNIX, TODAY),
    (VSFTPD[:47] + "25 10:00 later", UNIX, TODAY),
    ("-rw-r--r--   1 root     other        100 Dec 31 23:59 eve", UNIX, NEW_YEAR_2027),
    (VSFTPD + "caf\u00e9 \u2615.txt", UNIX, TODAY),
    (VSFTPD.encode() + b"\xe9t\xe9", UNIX, TODAY),
    (VSFTPD + "a\tb", UNIX, TODAY),
    (VSFTPD + " lead", UNIX, TODAY),
    (VSFTPD + NAME255, UNIX, TODAY),
    (VSFTPD + NAME255 + "\r", UNIX, TODAY),
    (VSFTPD + NAME256, UNIX, TODAY),
    (VSFTPD + NAME256 + "\r", UNIX, TODAY),
    (VSFTPD + "z" * (9999 - len(VSFTPD)), UNIX, TODAY),
    ("12-22-26  09:15PM       <DIR>          pub", WINDOWS_NT, TODAY),
    ("12-22-26  09:15AM                 1234 read me.txt\r", UNIX, TODAY),
    ("01-05-1999  12:00AM           5368709120 x.iso", UNKNOWN, TODAY),
    ("01-05-1999  12:30PM       <DIR>          noon", WINDOWS_NT, TODAY),
    ("12-22-69  21:15       <DIR>          late", WINDOWS_NT, TODAY),
    ("12-22-70  09:15PM       <DIR>          early", WINDOWS_NT, TODAY),
    ("drwxrwxrwx   1 owner    group               0 Dec 22 10:00 pub", WINDOWS_NT, TODAY),
    ("-rwxrwxrwx   1 owner    group           abcde Dec 22 10:00", WINDOWS_NT, TODAY),
    ("total 12", UNIX, TODAY),
    ("", UNIX, TODAY),
    ("\r", UNIX, TODAY),
    (VSFTPD + "\r", UNIX, TODAY),
    ("-rw-r--r--   1 root     other        100 Jan 15 12:34  ", UNIX, TODAY),
    ("This line is a message of the server and no listing entry at all", UNIX, TODAY),
    # The other formats and the Unix and MS-DOS variants.
    ("-rw-r--r--   1 user  staff   2048  3 14 2019 notes.txt", UNIX, TODAY),
    ("drwxr-xr-x   2 root  other    512 11-30 17:45 logs", UNIX, TODAY),
    ("-rw-r--r-- 1 user group 4096 2005-06-07 21:22:33.123456789 +0200 full.txt", UNIX, TODAY),
    ("-rw-r--r-- 1 user group 33.5k Jan  5  2020 report.pdf", UNIX, TODAY),
    ("crw-rw-rw-   1 root     root       1,  3 Jan 15 12:34 null", UNIX, TODAY),
    ("0120777 1 user group 7 Jan  5  2020 oln -> target", UNIX, TODAY),
    ("-rwxr-xr-x 1 user group 100 Dec 20 10:00 run.sh*", UNIX, TODAY),
    ("09-02-2002  09:15 PM            1,234,567 setup.exe", WINDOWS_NT, TODAY),
    ("2002-09-02  00:34AM       <DIR>          Program Files", WINDOWS_NT, TODAY),
    ("Directory DISK$USER:[SMITH]\n\nBUILD.COM;1              1/3          2-JUN-2005 13:47:19  [GROUP,SMITH]"
     "   (RWED,RWED,RE,)\nLONG_NAME.TXT;12\n                         5/6          2-JUN-2005 13:47:19  [GROUP,SMITH]"
     "   (RWED,RWED,RE,)\nSUBDIR.DIR;1  1  12-JUN-2005 08:05\n\nTotal of 3 files, 7/12 blocks.", VMS_UCX, TODAY),
    ("Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\n"
     "WORK01 3390   2003/03/17  1   15  FB      80  3120  PO  ACCOUNT.CNTL\n"
     "Migrated                                                SOME.OLD.DATA", IBM_MVS, TODAY),
    (" Name     VV.MM   Created       Changed      Size  Init   Mod   Id\n"
     "MEMBER1   01.03 2002/09/12 2002/09/13 12:56    10    10     0 USERID\n"
     "PROGA     000A18  00000A      00 FO             RN RU            31    ANY\nORPHAN", IBM_MVS, TODAY),
    ("QSYS            77824 02/23/00 15:09:55 *DIR       QOpenSys/\n"
     "QSYS                                    *MEM       MYLIB.LIB/MYFILE.FILE/MBR1.MBR", UNKNOWN, TODAY),
    ("     0           DIR   12-10-97   12:37  os2dir\n   345      A          12-10-97   12:37  config.sys",
     UNKNOWN, TODAY),
    ("d [RWCEAFMS] supervisor            512       Jan 16 18:53    login", UNKNOWN, TODAY),
    ("+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", UNKNOWN, TODAY),
    ("modify=20261222100030;perm=adfrw;size=6;type=file;unique=803U1D3A; README\r\n"
     "type=OS.unix=slink:/srv/README;size=6;modify=20210615080910; link\ntype=cdir; /pub", UNIX, TODAY),
    # VMS without a time, owner first, sizes in units, a wrapped directory without a time.
    ("NAME.EXT;1  2/8  7-JAN-2000  [GROUP,OWNER]  (RWED,RWED,RE,)\n"
     "FIRST.TXT;1 [GROUP,OWNER] 2/8 7-JAN-2000 12:00:00 (RWED,RWED,RE,)\n"
     "UNITS.LOG;2 10MB/12MB 7-JAN-2000 12:00 [GROUP,OWNER] (RWED,RWED,RE,)\n"
     "A_DIRECTORY_WITH_A_LONG_NAME.DIR;1\n        [GROUP,SMITH]   1/3   7-JAN-2000  (RWE,RWE,RE,E)", VMS_UCX, TODAY),
    # MVS datasets that show only some fields.
    ("                                                  VSAM  PAYROLL.KSDS\n"
     "VSAM01 3390   2026/12/20                          VSAM  PAYROLL.KSDS.INDEX\n"
     "T01234 Tape                                             BACKUP.WEEKLY.G0012V00\n"
     "ARCIVE Not Direct Access Device                         ARCHIVE.DATA", IBM_MVS, TODAY),
    # OS/400 in other date orders, without an owner, members under their file.
    ("QSYS            77824 23/02/00 15:09:55 *DIR       dmy/\n"
     "QSYS             8192 12.12.2022 08.15.10 *STMF    twelve.txt\n"
     "                 5263360 06/11/97 12:27:39 *FILE      BPTFSAVF.FILE\n"
     "                                        *MEM       QCLSRC.FILE/MBR2.MBR", UNKNOWN, TODAY),
    ("   345      A          04-23-103   12:37  y2k.txt", UNKNOWN, TODAY),
    (" drwxr-xr-x   2 root     other        512 Nov  8  1996 indented\n"
     "-rw-r--r-- 1234 Jan  5  2020 bare.txt\n40755 2 user group 4096 Dec 20 10:00 octdir5", UNIX, TODAY),
]

# Whole crawls, one listing per directory: a listing that only repeats its
# directory (an echo until CWD proves it a real child) and its look-alikes,
# and listings that repeat an ancestor's.
LOCKED = "d---------    2 0        0            4096 Dec 22 10:00 locked"
README = "-rw-r--r--    1 0        0               5 Dec 22 10:00 readme"
X_DIR = "drwxr-xr-x    3 0        0            4096 Dec 22 10:00 x"
LOCKED_OTHER = "d---------    3 0        0            4096 Dec 22 10:00 locked"
ECHO_CRAWLS = {
    "echo": [[LOCKED], [LOCKED]],
    "echo-lookalikes": [[X_DIR, LOCKED], [X_DIR, LOCKED], [LOCKED_OTHER], [README, LOCKED], [LOCKED, README], [],
                        [LOCKED], []],
    # A link to an ancestor shown as a directory: the same listing again and
    # again; one repeat is real (mkdir -p x/x/x), two are a loop.
    "one-repeat": [[X_DIR], [X_DIR], [README]],
    "link-loop": [[X_DIR], [X_DIR], [X_DIR], [X_DIR], [X_DIR]],
}

# The data channel tests' streams: how lines are cut, and over-long lines.
DATA_STREAMS = {
    "two-lines": b"first\r\nsecond\n",
    "directory": b"drwxr-xr-x 2 u g 512 Jan 1 2000 pub\r\n",
    "cr-empty-no-feed": b"drwxr-xr-x 2 u g 512 Jan 1 pub\r\n\n-rw-r--r-- 1 u g 7 Jan 1 a\nno feed",
    "lone-cr": b"a\rb\r\n\r\n",
    "nul-byte": b"a\x00b\nc\n",
    "longest-kept": b"before\n" + b"x" * 9998 + b"\nafter\n",
    "first-dropped": b"before\n" + b"x" * 9999 + b"\nafter\n",
    "dropped-across-receives": b"y" * 15000 + b"\nnext\n",
    "dropped-after-nul": b"z\x00" + b"z" * 15000 + b"\nlast\n",
    "many-files": b"".join(b"-rw-r--r-- 1 u g %d Jan 1 2000 file%d\r\n" % (i, i) for i in range(200)),
}


def encoded(line):
    return line if isinstance(line, bytes) else line.encode()


def listing_line_seeds():
    return {"row-%02d" % i: bytes([kind | (day << 4)]) + encoded(line) for i, (line, kind, day) in enumerate(ROWS)}


def data_line_seeds():
    seeds = {}
    for kind, name in ((UNIX, "unix"), (UNIX_BSD, "bsd"), (UNIX_OSF1, "osf1"), (WINDOWS_NT, "windows-nt"),
                       (UNKNOWN, "unknown")):
        stream = b"".join(encoded(line) + b"\n" for line, row_kind, _ in ROWS if row_kind == kind or kind == UNIX)
        seeds["rows-" + name] = provider_input(kind, pieces(stream))
    for name, listings in ECHO_CRAWLS.items():
        cut = []
        for i, lines in enumerate(listings):
            # An empty listing still takes one piece: an empty line, no entry.
            stream = b"".join(line.encode() + b"\r\n" for line in lines) or b"\n"
            cut += pieces(stream, action=i > 0)
        seeds[name] = provider_input(UNIX | 0x10, cut)  # traced: the trace tells these apart
    for name, stream in DATA_STREAMS.items():
        seeds[name] = provider_input(UNIX, pieces(stream))
    seeds["nul-byte-bytewise"] = provider_input(UNIX | 0x10, bytewise(DATA_STREAMS["nul-byte"]))
    return seeds


# ---- ini: the profile and settings tests' files.

PROFILE_TEXT = (b"; settings for the test\r\n[general]\r\n  Host = ftp.example.org  \r\nUser=\"anonymous\"\n"
                b"Password = \"  spaced  \"\nOneQuote = \"abc\nDir=\nRetry = -12abc\nTrace=+7\nTraceLen=x12\n"
                b"Huge=99999999999\nQuoted=\"42\"\nHost=second.example.org\n;Debug=trace.log\n"
                b"  ; Indented=comment\nno equals sign here\n[ Other ]\nKey=other value\n[GENERAL]\n"
                b"Later=in a second section of the same name\n")

SETTINGS_BODIES = {
    "only-dir": b"Dir=/srv/out\n",
    "every-key": b"Host=ftp.example.test\nUser=walker\nPassword=secret\nDir=/srv/out\nDebug=RUN.LOG\nRetry=1\n"
                 b"Trace=59\nTraceLen=2\nPort=2121\nTimeout=0\n",
    "debug-cut": b"Dir=/o\nDebug=ABCDEFGHIJKLMNOP\n",
    "dir-trailing-slash": b"Dir=/o/\n",
    "dir-cut": b"Dir=/" + b"d" * 300 + b"\nDebug=ABCDEFGHIJKLM\n",
    "host-cut": b"Dir=/o\nHost=" + b"h" * 400 + b"\n",
    "zero-trace-len": b"Dir=/o\nTraceLen=0\n",
    "huge-trace-len": b"Dir=/o\nTraceLen=3000000\n",
    "empty-dir": b"Host=h\nDir=\n",
}


def ini_seeds():
    seeds = {}
    for section in range(4):
        for size in range(4):
            seeds["profile-%d%d" % (section, size)] = PROFILE_TEXT + bytes([0x10 | size << 2 | section])
    for name, body in SETTINGS_BODIES.items():
        seeds["settings-" + name] = b"[General]\n" + body + bytes([0x10])
    return seeds


# ---- command_line: the command-line tests' texts and argument lists.

COMMAND_LINES = {
    "empty": [],
    "lone-quote": [b"\""],
    "pair-of-quotes": [b"\"\""],
    "plain": [b"site.ini"],
    "quoted-with-blanks": [b"\"/tmp/my", b"dir/site", b"a.ini\""],
    "opening-quote-only": [b"\"/tmp/site.ini"],
    "closing-quote-only": [b"/tmp/site.ini\""],
    "two-words": [b"my", b"site.ini"],
    "inner-quotes": [b"\"a\"b\""],
    "longest": [b"p" * 263],
    "longest-quoted": [b"\"" + b"q" * 263 + b"\""],
    "too-long": [b"p" * 264],
    "too-long-quoted": [b"\"" + b"p" * 264 + b"\""],
    "with-empty": [b"a", b"", b"b"],
    "help": [b"--help"],
    "version": [b"--version"],
    "help-and-more": [b"--help", b"x"],
    "version-last": [b"x", b"--version"],
    "help-upper": [b"--HELP"],
}


def command_line_seeds():
    return {name: b"\x00".join(args) for name, args in COMMAND_LINES.items()}


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for name, data in seeds.items():
        (folder / ("seed-" + name)).write_bytes(data)


def main():
    write("reply_reader", reply_seeds())
    write("listing_line", listing_line_seeds())
    write("data_line", data_line_seeds())
    write("ini", ini_seeds())
    write("command_line", command_line_seeds())


if __name__ == "__main__":
    main()
