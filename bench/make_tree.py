#!/usr/bin/env python3
"""Builds a synthetic directory tree for the listing benchmark.

The tree is a pure function of its shape and seed, so two machines (or two
runs) list exactly the same entries. Files are empty or sparse: only inodes
are spent, never data blocks. Next to the tree go manifest.txt (every path
below the root, "/"-prefixed, directories with a trailing "/", sorted by
bytes) and tree.json; a tree whose tree.json matches its shape is reused as is.

    make_tree.py --name S --out /var/tmp/torvane-bench/trees
"""
import argparse
import json
import os
import random
import shutil
import sys

# Bump when the generator changes, so that cached trees are rebuilt.
GENERATOR_VERSION = 3

SPECS = {
    "empty": dict(dirs=0, files=0, depth=0, seed=0),
    "smoke": dict(dirs=20, files=100, depth=4, seed=7),
    "S": dict(dirs=1_000, files=20_000, depth=5, seed=1),
    "L": dict(dirs=10_000, files=200_000, depth=5, seed=2),
    # A few hundred directories: enough to time a cost paid per directory
    # (a server that answers in small pieces) without taking minutes.
    "W": dict(dirs=400, files=4_000, depth=4, seed=3),
}

# Share of the directories on each level, for trees 3 to 5 levels deep: a few
# wide top folders, the bulk in the middle, a tail going deeper.
LEVEL_SHARES = {
    3: [0.06, 0.30, 0.64],
    4: [0.03, 0.15, 0.42, 0.40],
    5: [0.015, 0.08, 0.25, 0.38, 0.275],
}

WORDS = (
    "archive backup budget build client contracts customers data design docs drafts export "
    "finance graphics history images import incoming invoices legal logs marketing media "
    "meetings misc notes old orders outgoing packages photos presentations private projects "
    "public release reports research resources samples scans screenshots shared source "
    "specs staging support templates temp tests tools training uploads users video web work"
).split()
TITLE_WORDS = (
    "Annual Board Client Customer Draft Final Financial Internal Meeting Monthly Planning "
    "Project Quarterly Review Sales Strategy Summary Team Technical Weekly Migration Audit"
).split()
NAMES = "Anna Bernd Carla David Elena Frank Greta Hugo Ines Jonas Karin Lukas Marta Nils Olga Paul".split()
SURNAMES = "Meyer Schmidt Dubois Rossi Novak Silva Jensen Kowalski Horvat Moreau Berg Costa".split()
# A small share of names carries UTF-8, as real servers do.
UTF8_WORDS = ["Café", "Übersicht", "Résumé", "naïve", "Größe", "Ångström", "Málaga", "Zürich",
              "Łódź", "Señor", "写真", "報告書", "Привет", "Δοκιμή"]
EXTENSIONS = [
    (".pdf", 10), (".docx", 8), (".xlsx", 6), (".txt", 8), (".jpg", 14), (".JPG", 3), (".png", 6),
    (".zip", 3), (".tar.gz", 3), (".csv", 4), (".log", 4), (".xml", 2), (".json", 2), (".html", 2),
    (".mp4", 1), (".iso", 1), (".md", 2), (".c", 2), (".h", 1), (".py", 1), (".bak", 1), ("", 2),
]
EXT_CHOICES = [e for e, w in EXTENSIONS for _ in range(w)]


def words(rng, lo, hi):
    return [rng.choice(WORDS) for _ in range(rng.randint(lo, hi))]


def long_name(rng):
    # 100 to 200 bytes: the long names that turn up on real servers.
    parts = []
    while sum(len(p) + 1 for p in parts) < rng.randint(100, 190):
        parts.append(rng.choice(TITLE_WORDS + WORDS))
    return " ".join(parts)[:200].rstrip()


def dir_name(rng):
    r = rng.random()
    if r < 0.30:
        return rng.choice(WORDS)
    if r < 0.42:
        return str(rng.randint(1998, 2024)) + (f"-{rng.randint(1, 12):02d}" if rng.random() < 0.5 else "")
    if r < 0.60:
        return "_".join(words(rng, 2, 3))
    if r < 0.72:
        return " ".join(rng.choice(TITLE_WORDS) for _ in range(rng.randint(2, 4)))
    if r < 0.80:
        return f"{rng.choice(NAMES)} {rng.choice(SURNAMES)}"
    if r < 0.88:
        return f"{rng.choice(WORDS)}-{rng.randint(0, 9)}.{rng.randint(0, 30)}.{rng.randint(0, 99)}"
    if r < 0.92:
        return f"{rng.choice(TITLE_WORDS)} & {rng.choice(TITLE_WORDS)} (old)"
    if r < 0.95:
        return rng.choice(UTF8_WORDS) + " " + rng.choice(WORDS)
    return long_name(rng)[: rng.randint(40, 90)].rstrip()


def file_name(rng):
    r = rng.random()
    ext = rng.choice(EXT_CHOICES)
    if r < 0.22:
        return f"IMG_{rng.randint(2012, 2024)}{rng.randint(1, 12):02d}{rng.randint(1, 28):02d}_{rng.randint(0, 23):02d}{rng.randint(0, 59):02d}{rng.randint(0, 59):02d}.jpg"
    if r < 0.30:
        return f"DSC{rng.randint(0, 99999):05d}.JPG"
    if r < 0.45:
        return "_".join(words(rng, 1, 3)) + ext
    if r < 0.57:
        return (" ".join(rng.choice(TITLE_WORDS) for _ in range(rng.randint(1, 3)))
                + f" {rng.randint(2005, 2024)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}" + ext)
    if r < 0.65:
        return f"{rng.choice(WORDS)}-{rng.randint(0, 20)}.{rng.randint(0, 40)}.{rng.randint(0, 9)}{rng.choice(['.tar.gz', '.zip', '.tar.xz'])}"
    if r < 0.72:
        return f"invoice-{rng.randint(0, 999999):06d}.pdf"
    if r < 0.78:
        return f"{rng.choice(TITLE_WORDS)} report ({rng.randint(1, 9)}){ext}"
    if r < 0.83:
        return f"{rng.choice(NAMES).lower()}.{rng.choice(SURNAMES).lower()}_{rng.choice(WORDS)}{ext}"
    if r < 0.87:
        return f"{rng.choice(['README', 'CHANGES', 'LICENSE', 'index', 'Thumbs', 'notes', 'todo'])}{rng.choice(['', '.txt', '.md', '.html', '.db'])}"
    if r < 0.90:
        return f"backup_{rng.randint(2010, 2024)}{rng.randint(1, 12):02d}{rng.randint(1, 28):02d}.{rng.choice(['sql.gz', 'tar', '7z'])}"
    if r < 0.92:
        return f"{rng.choice(UTF8_WORDS)} {rng.choice(WORDS)}{ext}"
    if r < 0.94:
        return f"{rng.choice(WORDS)}, {rng.choice(WORDS)} + {rng.choice(WORDS)} #{rng.randint(1, 99)}{ext}"
    if r < 0.96:
        return f"{rng.choice(WORDS)}~{rng.randint(1, 9)}{ext}"
    return long_name(rng) + ext


def file_size(rng):
    r = rng.random()
    if r < 0.06:
        return 0
    if r < 0.999:
        # log-uniform from a few bytes to ~200 MB
        return int(10 ** rng.uniform(0.5, 8.3))
    return rng.randint(2**32, 6 * 2**30)  # a few past 4 GiB


def mtime(rng):
    # 2012-01-01 .. 2024-12-31, whole seconds
    return rng.randint(1325376000, 1735603200)


def plan(shape):
    """(dirs, files): lists of (relative path parts, ...) fixed by the shape alone."""
    rng = random.Random(shape["seed"])
    ndirs, nfiles, depth = shape["dirs"], shape["files"], shape["depth"]
    dirs = [()]  # the root
    children = {(): set()}
    if ndirs:
        shares = LEVEL_SHARES[depth]
        counts = [max(1, round(ndirs * s)) for s in shares]
        counts[-1] += ndirs - sum(counts)
        prev = [()]
        for count in counts:
            level = []
            for _ in range(count):
                parent = rng.choice(prev)
                name = dir_name(rng)
                while name in children[parent]:
                    name = f"{dir_name(rng)} {rng.randint(2, 999)}"
                children[parent].add(name)
                path = parent + (name,)
                children[path] = set()
                level.append(path)
            dirs.extend(level)
            prev = level
    # Files spread unevenly: most folders hold a handful, a few hold hundreds.
    weights = [min(rng.paretovariate(1.1), 60.0) for _ in dirs]
    files = []
    homes = rng.choices(range(len(dirs)), weights=weights, k=nfiles)
    for home in homes:
        parent = dirs[home]
        name = file_name(rng)
        while name in children[parent]:
            stem, dot, ext = name.rpartition(".")
            name = f"{stem} ({rng.randint(1, 9999)}).{ext}" if dot and stem else f"{name}_{rng.randint(1, 9999)}"
        children[parent].add(name)
        files.append((parent + (name,), file_size(rng), mtime(rng)))
    dir_times = [mtime(rng) for _ in dirs]
    return dirs, dir_times, files


def manifest_lines(dirs, files):
    lines = ["/" + "/".join(d) + "/" for d in dirs[1:]]
    lines += ["/" + "/".join(p) for p, _, _ in files]
    enc = sorted(line.encode("utf-8") for line in lines)
    return enc


def build(name, out_root, force=False):
    shape = SPECS[name]
    meta = dict(shape, name=name, generator=GENERATOR_VERSION)
    tree_dir = os.path.join(out_root, name)
    meta_path = os.path.join(tree_dir, "tree.json")
    if not force and os.path.exists(meta_path):
        try:
            with open(meta_path) as f:
                if {k: v for k, v in json.load(f).items() if k in meta} == meta:
                    return tree_dir
        except (OSError, ValueError):
            pass
    if os.path.exists(tree_dir):
        shutil.rmtree(tree_dir)
    os.makedirs(tree_dir)
    os.umask(0o022)
    root = os.path.join(tree_dir, "root")
    os.mkdir(root, 0o755)
    dirs, dir_times, files = plan(shape)
    for d in dirs[1:]:
        os.mkdir(os.path.join(root, *d), 0o755)
    for parts, size, t in files:
        path = os.path.join(root, *parts)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        if size:
            os.ftruncate(fd, size)  # sparse: no data blocks
        os.close(fd)
        os.utime(path, (t, t))
    # Directory times last, deepest first: creating entries moves them.
    for d, t in sorted(zip(dirs, dir_times), key=lambda x: -len(x[0])):
        os.utime(os.path.join(root, *d), (t, t))
    with open(os.path.join(tree_dir, "manifest.txt"), "wb") as f:
        for line in manifest_lines(dirs, files):
            f.write(line + b"\n")
    meta.update(entries=len(dirs) - 1 + len(files))
    with open(meta_path + ".tmp", "w") as f:
        json.dump(meta, f, indent=1)
    os.replace(meta_path + ".tmp", meta_path)  # written last: marks the tree complete
    return tree_dir


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--name", required=True, choices=sorted(SPECS))
    ap.add_argument("--out", required=True, help="folder that holds the trees")
    ap.add_argument("--force", action="store_true", help="rebuild even when cached")
    args = ap.parse_args()
    print(build(args.name, args.out, args.force))


if __name__ == "__main__":
    sys.exit(main())
