#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, made from the sample data.

    make_seeds.py BUILD_DIR OUT_DIR

BUILD_DIR is a build with mtitool and vaulttool (tools/*/); OUT_DIR gets one
folder per target. The sample issue and bases (data/) are cut down to a few
records each, so that the seeds stay small, and built with the project's own
tools in every format variant the engines read: flat tables of versions 1.0,
2.0 (index format 1) and 4.0, 5.0 (index format 2); containers in compact and
normal page sizes, with and without password, BLOBs in all four compression
modes. Inputs of several files are joined as fuzz/fuzz_input.h describes.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SEP = b"\n=FILE=\n"
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PASSWORD = "470215836"  # the sample bases' container password


def flat_extensions():
    ext = [".mti", ".MTD", ".blb"]
    for c in "abcdefghijklmnopqrstuvwxyz":
        ext += [".m%s1" % c, ".m%s2" % c]
    return ext


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_seed(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def join(parts):
    return SEP.join(parts)


def pack_flat(table_path):
    """The files of a flat table, up to the last one present."""
    base = os.path.splitext(table_path)[0]
    parts = []
    for e in flat_extensions():
        p = base + e
        parts.append(read(p) if os.path.exists(p) else b"")
    while parts and parts[-1] == b"":
        parts.pop()
    return join(parts)


def run(cmd, stdin=None):
    return subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def flat_seeds(build, out, tmp):
    mtitool = os.path.join(build, "tools", "mtitool", "mtitool")
    sources = [("News", "data/issue/News.json", 8), ("walks", "data/issue/walks.json", 3),
               ("kons", "data/issue/kons.json", 12), ("new2001", "data/bases/2001/new.json", 9),
               ("cheat2002", "data/bases/2002v1/cheat.json", 10)]
    for name, src, count in sources:
        with open(os.path.join(SOURCE, src), encoding="utf-8") as f:
            desc = json.load(f)
        desc["records"] = desc.get("records", [])[:count]
        # Every version the engine tells apart: field attributes from 2.0,
        # index format 2 from 3.0, index options from 4.0. Small memo blocks
        # give chains of several blocks.
        for version in (1.0, 2.0, 4.0, 5.0):
            d = dict(desc)
            d["version"] = version
            d["memo_block_size"] = 64 if version < 3 else desc.get("memo_block_size", 512)
            # Enough records for several index format 1 nodes (7 entries each).
            if version < 3:
                d["records"] = desc.get("records", [])[:max(count, 16)]
            jpath = os.path.join(tmp, "%s-%s.json" % (name, version))
            with open(jpath, "w", encoding="utf-8") as f:
                json.dump(d, f)
            table = os.path.join(tmp, "%s%d" % (name, int(version * 10)), "T.mti")
            os.makedirs(os.path.dirname(table), exist_ok=True)
            run([mtitool, "build", jpath, table])
            write_seed(out, "flat_table", "%s-v%d" % (name, int(version * 10)), pack_flat(table))


def container_seeds(build, out, tmp):
    vaulttool = os.path.join(build, "tools", "vaulttool", "vaulttool")
    with open(os.path.join(SOURCE, "data/bases/2009/tipstrove.json"), encoding="utf-8") as f:
        desc = json.load(f)
    texts = []
    variants = [("normal", PASSWORD, 1, 4), ("compact", PASSWORD, 2, 3), ("compact", "", 3, 2),
                ("normal", "", 0, 2)]
    for mode, password, compression, count in variants:
        d = json.loads(json.dumps(desc))
        d["file_mode"] = mode
        if password:
            d["password"] = password
        else:
            d.pop("password", None)
        for t in d["tables"]:
            t["records"] = t["records"][:count]
            if "blob_compression" in t or any(f["type"] == "memo" for f in t["fields"]):
                t["blob_compression"] = compression
            for r in t["records"]:
                for v in r.values():
                    if isinstance(v, str) and len(v) > 100:
                        texts.append(v.encode("cp1252", errors="replace"))
        jpath = os.path.join(tmp, "c-%s-%d.json" % (mode, compression))
        with open(jpath, "w", encoding="utf-8") as f:
            json.dump(d, f)
        edb = os.path.join(tmp, "c-%s-%d" % (mode, compression), "tipstrove.edb")
        os.makedirs(os.path.dirname(edb), exist_ok=True)
        run([vaulttool, "build", jpath, edb])
        name = "%s-%s-z%d" % (mode, "pw" if password else "open", compression)
        write_seed(out, "container_store", name, read(edb))
        pw = ["--password", password] if password else []
        for t in d["tables"]:
            files = []
            for e in (".dat", ".idx", ".bif", ".bdf"):
                try:
                    files.append(run([vaulttool, "get", edb, t["name"] + e] + pw))
                except subprocess.CalledProcessError:
                    break  # a table without BLOB fields has no BLOB files
            write_seed(out, "container_table", "%s-%s" % (name, t["name"]), join(files))
    # BLOB values as the compressor leaves them: mode, expected size, bytes.
    texts = sorted(set(texts), key=len)[:6] + [b"a", b"abcabcabcabcabcabcabcabcabcabc" * 40]
    for i, text in enumerate(texts):
        for mode in range(4):
            packed = run([vaulttool, "compress", "--mode", str(mode)], stdin=text)
            write_seed(out, "compress", "text%d-mode%d" % (i, mode),
                       bytes([mode]) + len(text).to_bytes(4, "little") + packed)


def rtf_seeds(out):
    n = 0
    for src in ("data/issue/News.json", "data/issue/kons.json", "data/issue/walks.json"):
        with open(os.path.join(SOURCE, src), encoding="utf-8") as f:
            desc = json.load(f)
        for r in desc.get("records", [])[:3]:
            text = r.get("Text", "")
            if text.startswith("{\\rtf"):
                write_seed(out, "rtf", "sample%d.rtf" % n, text.encode("cp1252", errors="replace"))
                n += 1
    extra = [
        rb"{\rtf1\ansi{\fonttbl{\f0\froman Times;}{\f1 Arial;}}{\colortbl;\red255\green0\blue0;}"
        rb"\f1\fs24\cf1\qc Centre\par\pard\ql\b bold\b0 \i it\i0 \ul u\ulnone\line\tab x\par}",
        rb"{\rtf1{\*\generator x;}{\info{\title t}}{\stylesheet{\s0 Normal;}}\uc1\u8364?\u-3913?"
        rb"\'e9\emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet{\pict\wmetafile8 0102}\par}",
        rb"{\rtf1{\header h}{\footer f}{\object{\objdata 00}}\plain\fs-5\f99\cf77 \uc2\u233\'41\'42 z}",
    ]
    for i, e in enumerate(extra):
        write_seed(out, "rtf", "extra%d.rtf" % i, e)


def registry_seeds(build, out):
    reg = read(os.path.join(build, "sample-bases", "sample.reg"))
    write_seed(out, "registry", "sample.reg", reg)
    text = reg.decode("cp1252").replace("REGEDIT4", "Windows Registry Editor Version 5.00", 1)
    write_seed(out, "registry", "sample-utf16.reg", b"\xff\xfe" + text.encode("utf-16-le"))
    wine = (b"WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n"
            b"[Software\\\\tipstrove\\\\Base2004] 1262304000\n#time=1d6\n\"Pfad\"=\"C:\\\\Games\\\\DB2004\\\\\"\n"
            b"\"Zahl\"=dword:00000190\n\"Bin\"=hex:01,02,03\n\"Multi\"=hex(7):41,00,00,00,00,00\n"
            b"@=str(2):\"%WINDIR%\\\\x\"\n\n[Software\\\\Wow6432Node\\\\tipstrove\\\\Base2009] 1\n"
            b"\"Tabelle\"=\"tipstrove.edb\"\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n")
    write_seed(out, "registry", "system.reg", wine)


def filter_seeds(out):
    """Filter expressions over the fixed table of the filter target (Titel,
    Num, Price, Date, Flag, Text, Id, Old)."""
    exprs = [
        "Titel = 'Doom*'",
        "[Titel] <> 'doom 3' and Num > 0",
        "Num >= -7 or Price < 1.5e0",
        "not (Flag = True) and Date > '01/01/2000'",
        "Titel = NULL or (Id = 2 and Old <= 3)",
        "Flag = 'False' or Titel >= 'it''s'",
        "((Num = 2000000000))",
    ]
    for i, e in enumerate(exprs):
        write_seed(out, "filter_expr", "expr%d" % i, e.encode("cp1252"))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(out, ignore_errors=True)
    with tempfile.TemporaryDirectory() as tmp:
        flat_seeds(build, out, tmp)
        container_seeds(build, out, tmp)
    rtf_seeds(out)
    registry_seeds(build, out)
    filter_seeds(out)
    # The saved regression inputs are seeds too.
    reg = os.path.join(SOURCE, "fuzz", "regressions")
    for target in sorted(os.listdir(reg)) if os.path.isdir(reg) else []:
        for name in sorted(os.listdir(os.path.join(reg, target))):
            write_seed(out, target, "regression-" + name, read(os.path.join(reg, target, name)))
    for target in sorted(os.listdir(out)):
        print("%-16s %d seeds" % (target, len(os.listdir(os.path.join(out, target)))))


if __name__ == "__main__":
    main()
