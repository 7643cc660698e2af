#!/usr/bin/env python3
"""Gives a staged /system what a ROM's updater-script gives it when the phone
is flashed: its symlink() calls make the links whose target is in the staged
tree (and whose name is not), and its set_metadata() and
set_metadata_recursive() calls, in the script's order, the owners, modes and
SELinux labels. Prints them as debugfs commands for the ext4 image made of
the tree (`debugfs -w -f COMMANDS IMAGE`), paths relative to /system, which
is the image's root; calls for paths outside /system are the installer's own
and left out. Fails on a path of the tree that no call covers, and on a call
it cannot read.
  updater-metadata.py UPDATER_SCRIPT SYSTEM_DIR >COMMANDS
"""
import os
import re
import stat
import sys

CALL = re.compile(r'^(symlink|set_metadata|set_metadata_recursive)\((.*)\);$', re.S)
ARGUMENT = re.compile(r'\s*("([^"]*)"|0x[0-9a-fA-F]+|[0-9]+)\s*(,|$)')


def statements(text):
    """The script's statements, each one whole (calls span lines)."""
    return [s.strip() + ';' for s in text.split(';\n') if s.strip()]


def arguments(text):
    values = []
    while text.strip():
        match = ARGUMENT.match(text)
        if not match:
            sys.exit("updater-metadata: cannot read the arguments " + text[:60])
        token = match.group(1)
        if token.startswith('"'):
            values.append(match.group(2))
        else:  # 0x1f hexadecimal, 0755 octal, as in C
            values.append(int(token, 16 if token[:2] == "0x" else 8 if token[0] == "0" else 10))
        text = text[match.end():]
    return values


def walk(top):
    """The file type of every path of the tree, relative to it ("" for the
    top), links not followed; and lost+found, which mke2fs makes and the
    phone's recursive calls cover too."""
    types = {"": stat.S_IFDIR, "lost+found": stat.S_IFDIR}
    for directory, names, files in os.walk(top):
        for name in names + files:
            path = os.path.join(directory, name)
            types[os.path.relpath(path, top)] = stat.S_IFMT(os.lstat(path).st_mode)
    return types


def link(system, target, name):
    where = os.path.join(system, os.path.relpath(name, "/system"))
    if not os.path.lexists(where) and os.path.exists(os.path.join(os.path.dirname(where), target)):
        os.symlink(target, where)


def metadata(call, values, types, table):
    path, pairs = values[0], dict(zip(values[1::2], values[2::2]))
    if path != "/system" and not path.startswith("/system/"):
        return  # the installer's own files in /tmp
    if set(pairs) - {"uid", "gid", "mode", "dmode", "fmode", "capabilities", "selabel"}:
        sys.exit("updater-metadata: cannot apply %s(%s)" % (call, path))
    inside = os.path.relpath(path, "/system")
    inside = "" if inside == "." else inside
    for entry in table:
        covered = entry == inside or (call == "set_metadata_recursive" and
                                      (inside == "" or entry.startswith(inside + "/")))
        if not covered:
            continue
        kind = types[entry]
        given = table[entry]
        for key in ("uid", "gid", "selabel"):
            if key in pairs:
                given[key] = pairs[key]
        if kind == stat.S_IFLNK:
            continue
        key = "mode" if call == "set_metadata" else "dmode" if kind == stat.S_IFDIR else "fmode"
        if key in pairs:
            given["mode"] = kind | pairs[key]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    script, system = sys.argv[1:]
    calls = []
    for statement in statements(open(script).read()):
        match = CALL.match(statement)
        if match:
            calls.append((match.group(1), arguments(match.group(2))))
    for call, values in calls:
        if call == "symlink":
            for name in values[1:]:
                link(system, values[0], name)
    types = walk(system)
    table = {path: {} for path in types}
    for call, values in calls:
        if call != "symlink":
            metadata(call, values, types, table)
    for entry, given in sorted(table.items()):
        whole = {"uid", "gid", "selabel"} | ({"mode"} if types[entry] != stat.S_IFLNK else set())
        if set(given) != whole:
            sys.exit("updater-metadata: the script gives /system/%s no whole metadata" % entry)
        where = "/" + entry
        print("sif %s uid %d" % (where, given["uid"]))
        print("sif %s gid %d" % (where, given["gid"]))
        if "mode" in given:
            print("sif %s mode 0%o" % (where, given["mode"]))
        print("ea_set %s security.selinux %s" % (where, given["selabel"]))


if __name__ == "__main__":
    main()
