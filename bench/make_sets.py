#!/usr/bin/env python3
"""Data sets and patch lists for bench/run, standard library only.

A set is described by four numbers: how many files, in how many folders (0: all in the root),
how large each file is, and the time of its first file. Everything else follows from them, so a
set on disk can be reused between runs and its list written again for whatever port nginx got:

  make_sets.py tree <dir> --files N --folders F --size BYTES --epoch SECONDS
  make_sets.py list <out> --files N --folders F --size BYTES --epoch SECONDS --base URL [--hashes DIR]

Entry i lives in folder i % F and carries the time epoch + i, so every file of every set has its
own second (bench/run keeps the sets' epochs a million seconds apart). With --hashes each entry
also names the SHA-256 of the set's file in DIR, as the launcher's lists do.
"""
import argparse
import hashlib
import json
import os
import shutil
import sys
import time

# English names whatever the locale: the launcher reads the list with fixed English names.
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]  # tm_wday: Monday is 0
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

BLOCK = 1 << 20


def entries(files, folders, epoch):
    """(folder, name, mtime) of every entry, in list order."""
    width = max(4, len(str(max(folders - 1, 0))))
    for i in range(files):
        folder = "/" if folders == 0 else "/d%0*d" % (width, i % folders)
        yield folder, "f%06d.bin" % i, epoch + i


def list_date(t):
    """The list's date form: local time, day without a leading zero, closing zone word."""
    tm = time.localtime(t)
    # A local time that a clock change makes ambiguous would read back as another second; the
    # sets' epochs sit in plain months, so this only trips on an unusual zone.
    if time.mktime(tm[:8] + (-1,)) != t:
        sys.exit("make_sets: %d is an ambiguous local time here; pick another epoch" % t)
    return "%s, %d %s %d %02d:%02d:%02d %s" % (
        DAYS[tm.tm_wday], tm.tm_mday, MONTHS[tm.tm_mon - 1], tm.tm_year,
        tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_zone)


def write_content(path, size, seed):
    with open(path, "wb") as out:
        if size < BLOCK:
            out.write(os.urandom(size))
            return
        # A large file repeats one random block with the block number stamped into each copy:
        # quick to write, and a block landing in the wrong place still fails the comparison.
        block = bytearray(os.urandom(BLOCK))
        written = 0
        number = 0
        while written < size:
            block[0:16] = seed.to_bytes(8, "little") + number.to_bytes(8, "little")
            chunk = min(BLOCK, size - written)
            out.write(block[:chunk])
            written += chunk
            number += 1


def make_tree(args):
    """Builds the set beside its final place and renames it in when complete, so a run that was
    stopped half-way leaves nothing that a later run would take for a finished set."""
    stamp_path = args.dir.rstrip("/") + ".stamp"
    wanted = {"files": args.files, "folders": args.folders, "size": args.size, "epoch": args.epoch}
    if os.path.isdir(args.dir) and os.path.exists(stamp_path):
        with open(stamp_path) as stamp:
            if json.load(stamp) == wanted:
                print("  reusing %s" % args.dir)
                return
    partial = args.dir.rstrip("/") + ".partial"
    for old in (partial, args.dir):
        shutil.rmtree(old, ignore_errors=True)
    if os.path.exists(stamp_path):
        os.remove(stamp_path)
    print("  writing %s: %d files of %d bytes" % (args.dir, args.files, args.size), flush=True)
    os.makedirs(partial)
    made = set()
    for folder, name, mtime in entries(args.files, args.folders, args.epoch):
        where = partial + ("" if folder == "/" else folder)
        if where not in made:
            os.makedirs(where, exist_ok=True)
            made.add(where)
        path = where + "/" + name
        write_content(path, args.size, mtime)
        os.utime(path, (mtime, mtime))
    os.rename(partial, args.dir)
    with open(stamp_path, "w") as stamp:
        json.dump(wanted, stamp)


def file_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        while block := source.read(BLOCK):
            digest.update(block)
    return digest.hexdigest()


def make_list(args):
    lines = ["Base: " + args.base, "Version: 1", "Size: %d" % (args.files * args.size)]
    for index, (folder, name, mtime) in enumerate(entries(args.files, args.folders, args.epoch), 1):
        line = "%d\t%s\t%s\t%d\t%s" % (index, folder, name, args.size, list_date(mtime))
        if args.hashes:
            line += "\tsha256:" + file_hash(args.hashes + ("" if folder == "/" else folder) + "/" + name)
        lines.append(line)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    for name, target in (("tree", "dir"), ("list", "out")):
        command = commands.add_parser(name)
        command.add_argument(target)
        command.add_argument("--files", type=int, required=True)
        command.add_argument("--folders", type=int, required=True)
        command.add_argument("--size", type=int, required=True)
        command.add_argument("--epoch", type=int, required=True)
        if name == "list":
            command.add_argument("--base", required=True)
            command.add_argument("--hashes", metavar="DIR")
    args = parser.parse_args()
    make_tree(args) if args.command == "tree" else make_list(args)


if __name__ == "__main__":
    main()
