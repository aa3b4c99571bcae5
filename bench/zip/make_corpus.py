#!/usr/bin/env python3
"""Writes the benchmark's source trees: python3 make_corpus.py OUT_DIR.

OUT_DIR/mixed200: about 200 MB of text and binary files, half of each.
OUT_DIR/mixed10:  the same kind, about 10 MB.
OUT_DIR/small:    3000 files of 1 to 8 KB.
"""
import os
import random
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


def main():
    out = sys.argv[1]
    write_tree(os.path.join(out, "mixed200"), 200 << 20, 4 << 20, 1)
    write_tree(os.path.join(out, "mixed10"), 10 << 20, 1 << 20, 2)
    write_small(os.path.join(out, "small"), 3000, 3)


if __name__ == "__main__":
    main()
