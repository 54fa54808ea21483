#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into corpus/<target>/, the same bytes
on every run. Inputs that once crashed a target are added by hand beside
these (crash-*, see README.md) and are never regenerated or removed."""
import gzip
import io
import os
import struct
import tarfile

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def tar_of(members, fmt):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for name, kind, data in members:
            info = tarfile.TarInfo(name)
            info.mtime = 0
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mode = 0o644
            if kind == "dir":
                info.type = tarfile.DIRTYPE
            elif kind == "link":
                info.type = tarfile.SYMTYPE
                info.linkname = data.decode()
                data = b""
            info.size = len(data)
            t.addfile(info, io.BytesIO(data) if data else None)
    # Without tarfile's padding to 10 KiB: the members, then two zero blocks.
    out = buf.getvalue().rstrip(b"\0")
    return out + b"\0" * (-len(out) % 512) + b"\0" * 1024


def gz(data):
    return gzip.compress(data, compresslevel=6, mtime=0)


libs = [("libgreeting.so", "file", b"\x7fELF greeting\n"), ("libz.so.1", "file", b"zz" * 40)]
long_name = "lib" + "x" * 120 + ".so"
simple = tar_of(libs, tarfile.USTAR_FORMAT)
gnu = tar_of(libs + [(long_name, "file", b"long\n")], tarfile.GNU_FORMAT)
pax = tar_of([(long_name, "file", b"pax\n"), ("d/", "dir", b""), ("l", "link", b"libz.so.1")], tarfile.PAX_FORMAT)
escape = tar_of([("../up.so", "file", b"up"), ("/abs.so", "file", b"abs"), ("a:b", "file", b"colon")],
                tarfile.USTAR_FORMAT)

put("tar", "ustar", simple)
put("tar", "gnu-long-name", gnu)
put("tar", "pax", pax)
put("tar", "truncated", simple[:700])

# libs: an options byte, then the archive.
put("libs", "two-libs", b"\x00" + simple)
put("libs", "long-name", b"\x00" + gnu)
put("libs", "escape-names", b"\x00" + escape)
put("libs", "escape-names-filtered", b"\x08" + escape)
put("libs", "link-and-dir", b"\x00" + pax)
put("libs", "spoiled-table", b"\x07" + simple)
put("libs", "climbing-name", b"\x00" + tar_of([("../../up.so", "file", b"up")], tarfile.USTAR_FORMAT))
put("libs", "absolute-name", b"\x00" + tar_of([("/tmp/abs.so", "file", b"abs")], tarfile.USTAR_FORMAT))

# gzip: a read-pattern byte, then the stream.
put("gzip", "hello", b"\x00" + gz(b"hello, world\n"))
put("gzip", "two-members", b"\x05" + gz(b"first ") + gz(b"second\n"))
put("gzip", "stored", b"\x11" + gzip.compress(bytes(range(256)) * 4, compresslevel=0, mtime=0))
put("gzip", "bad-crc", b"\x21" + gz(b"crc")[:-8] + b"\x00" * 8)
put("gzip", "truncated", b"\x33" + gz(b"truncated " * 20)[:25])


def elf(cls64, big, interp, phnum=2):
    e = ">" if big else "<"
    ident = b"\x7fELF" + bytes([2 if cls64 else 1, 2 if big else 1, 1]) + b"\x00" * 9
    if cls64:
        ehsize, phsize = 64, 56
        phoff = ehsize
        data_off = phoff + phsize * phnum
        header = ident + struct.pack(e + "HHIQQQIHHHHHH", 2, 62, 1, 0, phoff, 0, 0, ehsize, phsize, phnum, 0, 0, 0)
        phs = struct.pack(e + "IIQQQQQQ", 6, 4, phoff, 0, 0, phsize * phnum, phsize * phnum, 8)
        phs += struct.pack(e + "IIQQQQQQ", 3, 4, data_off, 0, 0, len(interp), len(interp), 1)
    else:
        ehsize, phsize = 52, 32
        phoff = ehsize
        data_off = phoff + phsize * phnum
        header = ident + struct.pack(e + "HHIIIIIHHHHHH", 2, 3, 1, 0, phoff, 0, 0, ehsize, phsize, phnum, 0, 0, 0)
        phs = struct.pack(e + "IIIIIIII", 6, phoff, 0, 0, phsize * phnum, phsize * phnum, 4, 4)
        phs += struct.pack(e + "IIIIIIII", 3, data_off, 0, 0, len(interp), len(interp), 4, 1)
    return header + phs + interp


put("elf", "elf64-le", elf(True, False, b"/lib64/ld-linux-x86-64.so.2\x00"))
put("elf", "elf32-be", elf(False, True, b"/lib/ld.so.1\x00\x00"))
put("elf", "truncated", elf(True, False, b"/lib64/ld-linux-x86-64.so.2\x00")[:100])
put("elf", "pe", b"MZ" + b"\x00" * 62)

put("cmdline", "plain", b"prog\x00a\x00b c")
put("cmdline", "quotes", b"C:\\Program Files\\x.exe\x00say \"hi\"\x00trail\\\\\x00\"\"")
put("cmdline", "line", b'prog "a b" c\\"d "e\\\\" ""f"" \t g\\\\\\"h')
put("cmdline", "utf8", "pr\u00f6g\x00\u65e5\u672c\x00\U0001F600 x".encode())

put("utf16", "ascii", b"hello")
put("utf16", "mixed", "a\u00e9\u4e2d\U0001F600".encode())
put("utf16", "lone-surrogates", b"\xed\xa0\x80x\xed\xb0\x80\xed\xa0\x80\xed\xb0\x80")
put("utf16", "invalid", b"\xc0\xaf\xe0\x80\xaf\xf4\x90\x80\x80\xff\x00")

put("envblock", "basic", b"C:\\Windows\x00PATH=C:\\bin\x00path=C:\\other\x00=C:=C:\\dir\x00HOME=/h\x00noequals")
put("envblock", "systemroot", b"C:\\Windows\x00SystemRoot=D:\\W\x00b=1\x00A=2\x00\x00a=3")

put("names", "key-staging", b"0123456789abcdef" * 4 + b".staging-1")
put("names", "library-table", b"libz.so.1\nlibgreeting.so\nlibz.so.1")
put("names", "bad-names", b"..\na/b\nc:d\nok")
put("names", "slash", b"lib/x.so")
put("names", "backslash", b"lib\\x.so")
put("names", "nul", b"a\x00b")


# payload: what a packer adds to a launcher (docs/payload-format.md).
def payload(target=b"linux-amd64", blobs=(b"runtime-gz", b"bundle-gz", b"libraries-gz"), libs=(), flags=(),
            version=2, tree=None, piece_size=1 << 16):
    """tree: (entry, [(path, size, mode)]) for an app tree (flags bit 0).
    Every blob, library and app file larger than one piece gets its pieces
    (digests of nothing in particular: the reader checks their count)."""
    def s(b):
        return struct.pack("<I", len(b)) + b

    def pieces(n):
        count = 0 if n <= piece_size else -(-n // piece_size)
        return struct.pack("<I", count) + b"p" * 32 * count

    def table(offsets):
        t = s(target) + struct.pack("<I", piece_size)
        for off, b in zip(offsets, blobs):
            t += struct.pack("<QQ", off, len(b)) + b"a" * 64 + b"b" * 64 + struct.pack("<Q", len(b) * 3)
            t += pieces(len(b)) + pieces(len(b) * 3)
        t += struct.pack("<I", len(libs))
        for name, size, mode in libs:
            t += s(name) + struct.pack("<Q", size) + b"c" * 64 + struct.pack("<I", mode) + pieces(size)
        t += struct.pack("<I", len(flags))
        for f in flags:
            t += s(f)
        if tree is not None:
            entry, rows = tree
            t += s(entry) + struct.pack("<I", len(rows))
            for path, size, mode in rows:
                t += s(path) + struct.pack("<Q", size) + b"d" * 64 + struct.pack("<I", mode) + pieces(size)
        return t

    offsets, end = [], 32 + len(table([0, 0, 0]))
    for b in blobs:
        offsets.append(-(-end // 16) * 16)
        end = offsets[-1] + len(b)
    body = table(offsets)
    for off, b in zip(offsets, blobs):
        body += b"\0" * (off - 32 - len(body)) + b
    header_flags = 0 if tree is None else 1
    return b"WEXILPAY" + struct.pack("<IIQQ", version, header_flags, len(table(offsets)), 32 + len(body)) + body


put("payload", "plain", payload())
put("payload", "libs-and-flags", payload(libs=[(b"libz.so.1", 90, 0o755), (b"libgreeting.so", 14, 0o644)],
                                         flags=[b"--max-old-space-size=64", "fl\u00e4g".encode(), b""]))
put("payload", "empty-blobs", payload(blobs=(b"", b"", b"")))
put("payload", "other-target", payload(target=b"windows-amd64"))
put("payload", "version-1", payload(version=1))
put("payload", "pieces", payload(blobs=(b"r" * 65537, b"b" * 16, b"l" * 16),
                                 libs=[(b"libbig.so", 200000, 0o755)],
                                 tree=(b"a.js", [(b"a.js", 1, 0o644), (b"big.bin", (3 << 16) + 1, 0o644)])))
put("payload", "bad-name", payload(libs=[(b"../up.so", 1, 0o644)]))
app_rows = [(b"dist/cli.js", 120, 0o644), (b"node_modules/dep/index.js", 7, 0o644), (b"node_modules/dep/package.json", 2, 0o600),
            (b"README", 0, 0o644)]
put("payload", "tree", payload(tree=(b"dist/cli.js", app_rows), flags=[b"--flag"]))
put("payload", "tree-one-file", payload(tree=(b"a.js", [(b"a.js", 1, 0o644)])))
put("payload", "tree-climbing-path", payload(tree=(b"a.js", [(b"a.js", 1, 0o644), (b"lib/../../x", 1, 0o644)])))
put("payload", "tree-file-and-folder", payload(tree=(b"a", [(b"a", 1, 0o644), (b"a/b", 1, 0o644)])))
put("payload", "tree-entry-not-a-row", payload(tree=(b"dist/main.js", app_rows)))
put("payload", "tree-windows-case", payload(target=b"windows-amd64",
                                            tree=(b"Lib/a.js", [(b"Lib/a.js", 1, 0o644), (b"lib/b.js", 1, 0o644)])))
