#!/usr/bin/env python3
"""Writes the benchmark's source trees: python3 make_corpus.py OUT_DIR.

OUT_DIR/mixed200: about 200 MB of text and binary files, half of each.
OUT_DIR/mixed10:  the same kind, about 10 MB.
OUT_DIR/small:    3000 files of 1 to 8 KB.
OUT_DIR/real220:  a flat package as a handset's is, of files this machine holds: about
                  2,000 C headers and sources, shared libraries from 100 KB to 30 MB, and
                  random data, about 220 MB in all.
OUT_DIR/docs:     3,500 small documentation files of this machine (up to 32 KB each).
OUT_DIR/handset:  a package of a handset's size, about 7 MB: a few shared libraries of this
                  machine of DLL size (150 KB to 1.5 MB, about 6 MB in all) and about 120
                  small texts (C headers, up to 24 KB).
The last three are taken from the system's own folders in a fixed order, so a machine gives the
same corpus every time; another machine gives one of the same kinds and sizes.
"""
import os
import random
import re
import sys

WORDS = ("update package version handset folder launcher manager section value "
         "connection hotspot operator server install extract entry archive "
         "0 1 2 3 4 5 6 7 8 9 = [BRIVANE] \r\n").split(" ")


def text_block(rng, size):
    parts = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\r\n"
        parts.append(line)
        total += len(line)
    return "".join(parts).encode()[:size]


def binary_block(rng, size):
    # Half noise, half repeated structures: compresses a little, like code and images do.
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.5:
            out += rng.randbytes(4096)
        else:
            record = rng.randbytes(rng.randint(8, 64))
            out += record * (4096 // len(record))
    return bytes(out[:size])


def write_tree(path, total, file_size, seed):
    rng = random.Random(seed)
    os.makedirs(path, exist_ok=True)
    text_pool = text_block(rng, 4 << 20)
    written = 0
    index = 0
    while written < total:
        size = min(file_size, total - written)
        if index % 2 == 0:
            start = rng.randrange(0, len(text_pool) - size) if size < len(text_pool) else 0
            data = (text_pool * (size // len(text_pool) + 1))[start:start + size]
            name = "doc%04d.txt" % index
        else:
            data = binary_block(rng, size)
            name = "lib%04d.dll" % index
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
        written += size
        index += 1


def write_small(path, count, seed):
    rng = random.Random(seed)
    os.makedirs(path, exist_ok=True)
    for i in range(count):
        size = rng.randint(1024, 8192)
        data = text_block(rng, size) if i % 2 == 0 else binary_block(rng, size)
        with open(os.path.join(path, "f%05d.dat" % i), "wb") as f:
            f.write(data)


def system_files(roots, accept):
    """Regular files under `roots` (not following links) that `accept(path, size)`, sorted."""
    found = []
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                size = os.path.getsize(path)
                if accept(path, size):
                    found.append((path, size))
    return found


def spread(files, count):
    """`count` of `files`, taken evenly over the whole list."""
    if len(files) <= count:
        return files
    step = len(files) / count
    return [files[int(i * step)] for i in range(count)]


def copy_flat(files, out, used):
    """Copies `files` into `out` under their own names (a number added to a name seen before),
    each character a handset name can't hold replaced by "_"."""
    total = 0
    for path, size in files:
        base = re.sub(r'[<>:"|?*\\\x00-\x1f]', "_", os.path.basename(path))
        name = base
        n = 1
        while name.lower() in used:
            stem, dot, ext = base.partition(".")
            name = "%s_%d%s%s" % (stem, n, dot, ext)
            n += 1
        used.add(name.lower())
        with open(path, "rb") as src, open(os.path.join(out, name), "wb") as dst:
            dst.write(src.read())
        total += size
    return total


def write_real(out, seed):
    os.makedirs(out, exist_ok=True)
    used = set()
    headers = system_files(["/usr/include"], lambda p, s: p.endswith(".h") and 200 <= s)
    sources = system_files(["/usr/share", "/usr/lib", "/usr/src"],
                           lambda p, s: p.endswith((".c", ".cc", ".cpp", ".py")) and 200 <= s)
    libraries = system_files(["/usr/lib"],
                             lambda p, s: ".so" in os.path.basename(p) and
                             (100 << 10) <= s <= (30 << 20))
    total = copy_flat(spread(headers, 1800), out, used)
    total += copy_flat(spread(sources, 300), out, used)
    # The largest libraries first, down to the total wanted, with random data to fill it.
    libraries.sort(key=lambda f: -f[1])
    chosen = []
    budget = (200 << 20) - total
    for path, size in spread(libraries, 400):
        if size <= budget:
            chosen.append((path, size))
            budget -= size
    total += copy_flat(chosen, out, used)
    rng = random.Random(seed)
    for i in range(12):
        size = rng.randint(300, 4 << 20)
        with open(os.path.join(out, "data%02d.bin" % i), "wb") as f:
            f.write(rng.randbytes(size))
        total += size
    return total


def write_docs(out, count):
    os.makedirs(out, exist_ok=True)
    docs = system_files(["/usr/share/doc", "/usr/share/common-licenses", "/usr/share/man"],
                        lambda p, s: 100 <= s <= (32 << 10))
    copy_flat(spread(docs, count), out, set())


def write_handset(out):
    os.makedirs(out, exist_ok=True)
    used = set()
    libraries = system_files(["/usr/lib"],
                             lambda p, s: ".so" in os.path.basename(p) and
                             (150 << 10) <= s <= (1536 << 10))
    chosen = []
    budget = 6 << 20
    for path, size in spread(libraries, 40):
        if size <= budget:
            chosen.append((path, size))
            budget -= size
    copy_flat(chosen, out, used)
    texts = system_files(["/usr/include"], lambda p, s: p.endswith(".h") and 1024 <= s <= (24 << 10))
    copy_flat(spread(texts, 120), out, used)


def main():
    out = sys.argv[1]
    write_tree(os.path.join(out, "mixed200"), 200 << 20, 4 << 20, 1)
    write_tree(os.path.join(out, "mixed10"), 10 << 20, 1 << 20, 2)
    write_small(os.path.join(out, "small"), 3000, 3)
    write_real(os.path.join(out, "real220"), 4)
    write_docs(os.path.join(out, "docs"), 3500)
    write_handset(os.path.join(out, "handset"))


if __name__ == "__main__":
    main()
