#!/usr/bin/env python3
"""Reads the logs of `strace -ff -y -o PREFIX` and fails when a traced process opened a file for
writing (or made, renamed or removed one) where it must not.

  check_writes.py PREFIX [--allow DIR]... [--forbid PATH]... [--read PATH] [--program NAME]

Every open with O_WRONLY, O_RDWR, O_CREAT or O_TRUNC, every creat, mkdir, rename, link,
symlink, unlink and truncate counts as a write, whether the call succeeded or not: an attempt to
open a source for writing is the fault, not its outcome. With --allow, each write must fall under
one of the allowed folders; a write to a --forbid path (or below it) always fails. Writes to
/dev/null and terminals are ignored. A --forbid PATH may hold shell wildcards. With --program,
the logs of processes that ran another program (helpers a test starts, such as losetup) are
left out; trace execve for that. With --read, the logs must show PATH (or what it leads to)
opened, so that a log the parser did not understand cannot pass. Prints each offending call
and exits 1; exits 0 when there is none.
"""
import fnmatch
import glob
import os
import re
import sys

WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")
# A path argument: either a quoted string or, with -y, a descriptor shown as N</path>.
CALL = re.compile(r"^(?:\d+ +)?(?P<name>[a-z0-9_]+)\((?P<args>.*)\) += (?P<result>.*)$")
QUOTED = r'"((?:[^"\\]|\\.)*)"'
FD = r"(-?\d+|AT_FDCWD)(?:<([^>]*)>)?"


def unescape(text):
    return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode(
        "utf-8", "replace")


def join(fd_path, name, cwd):
    name = unescape(name)
    if name.startswith("/"):
        return os.path.normpath(name)
    base = fd_path if fd_path else cwd
    return os.path.normpath(os.path.join(base, name))


def opened(line, cwd):
    """The path an open call names, or None."""
    m = CALL.match(line)
    if not m:
        return None
    if m.group("name") == "open":
        p = re.match(QUOTED, m.group("args"))
        return join(None, p.group(1), cwd) if p else None
    if m.group("name") in ("openat", "openat2"):
        p = re.match(FD + r", " + QUOTED, m.group("args"))
        return join(p.group(2), p.group(3), cwd) if p else None
    return None


def writes_of(line, cwd):
    """Yields (path, call text) for each path the call writes to."""
    m = CALL.match(line)
    if not m:
        return
    name, args = m.group("name"), m.group("args")
    if name in ("open", "creat", "truncate", "mkdir", "unlink", "rmdir"):
        p = re.match(QUOTED, args)
        if not p:
            return
        if name == "open" and not any(f in args for f in WRITE_FLAGS):
            return
        yield join(None, p.group(1), cwd)
    elif name in ("openat", "openat2", "mkdirat", "unlinkat"):
        p = re.match(FD + r", " + QUOTED, args)
        if not p:
            return
        if name.startswith("openat") and not any(f in args for f in WRITE_FLAGS):
            return
        yield join(p.group(2), p.group(3), cwd)
    elif name in ("rename", "link", "symlink"):
        ps = re.findall(QUOTED, args)
        for q in ps[-1:] if name == "symlink" else ps:
            yield join(None, q, cwd)
    elif name in ("renameat", "renameat2", "linkat", "symlinkat"):
        for fd_name, fd_path, q in re.findall(FD + r", " + QUOTED, args):
            yield join(fd_path, q, cwd)


def under(path, folder):
    folder = os.path.normpath(folder)
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def main(argv):
    prefix = argv[1]
    allow, forbid, read, program = [], [], None, None
    i = 2
    while i < len(argv):
        if argv[i] == "--allow":
            allow.append(os.path.realpath(argv[i + 1]))
            allow.append(os.path.normpath(argv[i + 1]))
        elif argv[i] == "--forbid":
            forbid.append(os.path.normpath(argv[i + 1]))
            forbid.append(os.path.realpath(argv[i + 1]))
        elif argv[i] == "--program":
            program = argv[i + 1]
        elif argv[i] == "--read":
            read = os.path.realpath(argv[i + 1])
        else:
            sys.exit("unknown option " + argv[i])
        i += 2
    logs = glob.glob(prefix + ".*")
    if not logs:
        print("no strace logs at " + prefix + ".*")
        return 1
    bad = 0
    seen_read = read is None
    cwd = os.getcwd()
    for log in logs:
        with open(log, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        if program is not None and any(
                re.match(r'^execve\("[^"]*/(?!' + re.escape(program) + r'")[^"/]*",.* = 0', l)
                for l in lines):
            continue
        for line in lines:
            if not seen_read:
                o = opened(line.rstrip("\n"), cwd)
                seen_read = o is not None and os.path.realpath(o) == read
            for path in writes_of(line.rstrip("\n"), cwd):
                if path == "/dev/null" or path.startswith(("/dev/pts/", "/dev/tty")):
                    continue
                if any(under(path, p) or fnmatch.fnmatch(path, p) for p in forbid) or (
                        allow and not any(under(path, a) for a in allow)):
                    print("write outside the allowed places: " + line.strip())
                    bad += 1
    if not seen_read:
        print("the logs show no open of " + read)
        bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
