#!/usr/bin/env python3
"""Writes an Android 4.4 property area holding the properties given, as
Android 4.4's init leaves /dev/__properties__ for every process to map: 128 KiB,
a 128-byte header (bytes used, serial, magic, version, reserved words), then
a trie whose levels are the dot-separated parts of the names. Each level is a
binary tree of nodes (prop_bt: name length, 3 reserved bytes, then the offsets
of the property, the left and right siblings and the next level, then the
part's name and a NUL), ordered by length first and then by bytes; a node
that ends a name points at its record (prop_info: a serial whose top byte is
the value's length, the value in 92 bytes, then the whole name and a NUL).
Offsets count from the end of the header; every object starts on 4 bytes.
The root node (an empty name) is the first object.
  property-area.py OUT NAME=VALUE...
"""
import struct
import sys

AREA_SIZE = 128 * 1024
HEADER_SIZE = 128
MAGIC = 0x504F5250
VERSION = 0xFC6ED0AB
VALUE_MAX = 92
NODE_SIZE = 20  # namelen, reserved[3], prop, left, right, children


class Area:
    def __init__(self):
        self.data = bytearray(AREA_SIZE - HEADER_SIZE)
        self.used = NODE_SIZE  # the root node: no name, not even its NUL
        self.root = 0

    def allocate(self, size):
        offset = self.used
        self.used += (size + 3) & ~3
        if self.used > len(self.data):
            sys.exit("property-area: the properties do not fit in 128 KiB")
        return offset

    def node(self, name):
        offset = self.allocate(NODE_SIZE + len(name) + 1)
        self.data[offset] = len(name)
        self.data[offset + NODE_SIZE:offset + NODE_SIZE + len(name)] = name
        return offset

    def field(self, node, index):  # 0 prop, 1 left, 2 right, 3 children
        return struct.unpack_from("<I", self.data, node + 4 + 4 * index)[0]

    def setField(self, node, index, value):
        struct.pack_into("<I", self.data, node + 4 + 4 * index, value)

    def nameOf(self, node):
        length = self.data[node]
        return bytes(self.data[node + NODE_SIZE:node + NODE_SIZE + length])

    def findOrAdd(self, parent, part):
        """The node for `part` in the tree below `parent`, added if missing."""
        current = self.field(parent, 3)
        if current == 0:
            current = self.node(part)
            self.setField(parent, 3, current)
            return current
        while True:
            name = self.nameOf(current)
            if (len(part), part) == (len(name), name):
                return current
            side = 1 if (len(part), part) < (len(name), name) else 2
            following = self.field(current, side)
            if following == 0:
                following = self.node(part)
                self.setField(current, side, following)
                return following
            current = following

    def add(self, name, value):
        if len(value) >= VALUE_MAX or len(name) >= 32:
            sys.exit("property-area: too long: %s" % name.decode())
        node = self.root
        for part in name.split(b"."):
            node = self.findOrAdd(node, part)
        if self.field(node, 0):
            sys.exit("property-area: given twice: %s" % name.decode())
        record = self.allocate(4 + VALUE_MAX + len(name) + 1)
        struct.pack_into("<I", self.data, record, len(value) << 24)
        self.data[record + 4:record + 4 + len(value)] = value
        self.data[record + 4 + VALUE_MAX:record + 4 + VALUE_MAX + len(name)] = name
        self.setField(node, 0, record)

    def image(self):
        header = struct.pack("<4I", self.used, 0, MAGIC, VERSION).ljust(HEADER_SIZE, b"\0")
        return header + bytes(self.data)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: property-area.py OUT NAME=VALUE...")
    area = Area()
    for pair in sys.argv[2:]:
        name, separator, value = pair.partition("=")
        if not separator or not name:
            sys.exit("property-area: not NAME=VALUE: %s" % pair)
        area.add(name.encode(), value.encode())
    with open(sys.argv[1], "wb") as out:
        out.write(area.image())


main()
