"""The kits: what the suite's kits hold, and kits written byte by byte (a
raw deflate stream of the container) for the cases that need a kit that
kitpack would not make: damaged ones, huge ones, ones with entries in a
chosen order and with chosen times."""

import os
import random
import struct
import zlib

# The template tree of the ordinary kit: non-ASCII names, names that mean
# something to a shell, an empty file, nested directories. Times are set to
# KIT_MTIME so that installed times can be compared.
KIT_MTIME = 1600000000  # 2020-09-13
TREE = {
    "a-first.cfg": b"first=1\n",
    "empty.cfg": b"",
    "Vorlagen \u00fc/Bericht \u00abJahr\u00bb.cfg": "Bericht=\u00e4\u00f6\u00fc\n".encode(),
    "\u0448\u0430\u0431\u043b\u043e\u043d\u044b/\u043e\u0442\u0447\u0451\u0442.tpl":
        "\u043e\u0442\u0447\u0451\u0442\n".encode(),
    "odd/it's \"q\" $HOME `id` ; & * x.cfg": b"hostile=1\n",
    "odd/ blank at both ends .txt": b"blank\n",
    "odd/deep/er/still.cfg": b"deep\n",
    "docs/Read me (en).html": b"<html><body>English description</body></html>\n",
    "docs/Beschreibung.html": b"<html><body>Deutsche Beschreibung</body></html>\n",
    "docs/\u043e\u043f\u0438\u0441.html": "<html>\u043e\u043f\u0438\u0441</html>\n".encode(),
    "zz-sub/late.cfg": b"late=1\n",
}
KIT_LANGS = [
    "en,Demo Product,Demo Vendor,docs\\Read me (en).html",
    "de,Demoprodukt \u00dc,Beispiel GmbH,docs\\Beschreibung.html",
    "uk,\u0414\u0435\u043c\u043e,\u041f\u043e\u0441\u0442\u0430\u0447\u0430\u043b\u044c\u043d\u0438\u043a,"
    "docs\\\u043e\u043f\u0438\u0441.html",
]
DOC_EN = "docs/Read me (en).html"

# A tree whose every name has a Latin-1 form (TREE's Cyrillic has none), for
# the runs in a Latin-1 locale.
TREE_LATIN1 = {
    "a-first.cfg": b"first=1\n",
    "Vorlagen \u00fc/Bericht \u00abJahr\u00bb.cfg": "Bericht=\u00e4\u00f6\u00fc\n".encode(),
    "Stra\u00dfe/\u00c4rger \u00e9t\u00e9.txt": b"ete\n",
    "docs/Read me (en).html": b"<html><body>English description</body></html>\n",
}
KIT_LANGS_LATIN1 = ["en,Demo Product,Demo Vendor,docs\\Read me (en).html"]

SLOW_FILES = 200  # of 1 MiB each: the copy takes a noticeable time
ONEBIG_NAME = "big.bin"  # the one file of the kit "onebig"
FILETIME_EPOCH = 11644473600  # seconds from 1601 to 1970


def damaged_kits(suite):
    with open(suite.kit("normal"), "rb") as f:
        good = f.read()
    rng = random.Random(7)
    foreign = zlib.compressobj(9, zlib.DEFLATED, -15)
    foreign_kit = foreign.compress(b"this is no kit container at all\n" * 40) + foreign.flush()
    return [
        ("noise", rng.randbytes(4096)),
        ("truncated", good[: len(good) // 2]),
        ("foreign-deflate", foreign_kit),
        ("one-byte-flipped", good[:40] + bytes([good[40] ^ 0xFF]) + good[41:]),
        ("empty", b""),
    ]


def deflate_stream(path, pieces):
    """Writes a raw deflate kit from an iterable of byte strings, so that a
    kit that inflates to hundreds of megabytes is never held whole."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    with open(path, "wb") as f:
        for piece in pieces:
            f.write(packer.compress(piece))
        f.write(packer.flush())


def le32(value):
    return value.to_bytes(4, "little")


def kit_string(text):
    data = text.encode("utf-16-le")
    return le32(len(data) // 2) + data


def repeated(block, count, chunk=1 << 20):
    """`count` copies of `block`, in pieces of about `chunk` bytes."""
    per = max(1, chunk // len(block))
    piece = block * per
    while count > 0:
        n = min(per, count)
        yield piece if n == per else block * n
        count -= n


def filetime(unix_seconds):
    return (unix_seconds + FILETIME_EPOCH) * 10 ** 7


class KitWriter:
    """A kit written piece by piece into one raw deflate stream, so that a
    container of hundreds of megabytes never sits in memory."""

    def __init__(self, path, level=9):
        self.file = open(path, "wb")
        self.z = zlib.compressobj(level, zlib.DEFLATED, -15)

    def raw(self, data):
        self.file.write(self.z.compress(data))
        return self

    def u32(self, value):
        return self.raw(struct.pack("<I", value))

    def string(self, text):
        units = text.encode("utf-16-le")
        return self.u32(len(units) // 2).raw(units)

    def close(self):
        self.file.write(self.z.flush())
        self.file.close()


def string_size(text):
    return 4 + len(text.encode("utf-16-le"))


FAULT_PRODUCT = ("en", "Fault Product", "Fault Vendor", "")


def write_kit(path, entries, descriptions=(FAULT_PRODUCT,)):
    """A multi-language kit; `entries` are (name, bytes, unix time) in kit
    order, names with "/" or "\\"."""
    w = KitWriter(path)
    w.u32(1).u32(len(descriptions))
    for d in descriptions:
        w.u32(4 + sum(string_size(s) for s in d))
        for s in d:
            w.string(s)
    w.u32(len(entries))
    offset = 0
    for name, data, mtime in entries:
        name = name.replace("/", "\\")
        ft = filetime(mtime)
        w.u32(4 + string_size(name) + 16).string(name)
        w.u32(ft & 0xFFFFFFFF).u32(ft >> 32).u32(offset).u32(len(data))
        offset += len(data)
    for _name, data, _mtime in entries:
        w.raw(data)
    w.close()
    return path


def fault_kit(suite, name, entries, descriptions=(FAULT_PRODUCT,)):
    """A kit of the fault cases, made once per suite."""
    key = "fault-" + name
    if key not in suite.kits:
        suite.kits[key] = write_kit(os.path.join(suite.workdir, "kit-%s.efd" % key), entries,
                                    descriptions)
    return suite.kits[key]


def copy_route_kit(path, product, files):
    """A single-language kit of `files` (name, bytes or an iterable of
    pieces, size) whose entry table lists them in the reverse of their data
    order: a kit that still takes the temporary copy (kitpack lays data out
    in table order, which the installer streams without one)."""
    offsets = []
    at = 0
    for _name, _data, size in files:
        offsets.append(at)
        at += size
    writer = KitWriter(path)
    writer.u32(0).string(product).string("Vendor").string("")
    writer.u32(len(files))
    for (name, _data, size), offset in reversed(list(zip(files, offsets))):
        units = name.replace("/", "\\").encode("utf-16-le")
        writer.u32(4 + 4 + len(units) + 16).string(name.replace("/", "\\"))
        stamp = filetime(KIT_MTIME)
        writer.u32(stamp & 0xFFFFFFFF).u32(stamp >> 32).u32(offset).u32(size)
    for _name, data, _size in files:
        for piece in ([data] if isinstance(data, bytes) else data):
            writer.raw(piece)
    writer.close()
