#!/usr/bin/python3
"""Test fonts made and read by fontTools, the independent side of the font-map tests.

  font_tool.py make OUT       a TrueType font with icons at U+E200..U+E22F
  font_tool.py dump FONT CP.. every table decompiled, then "cp glyph" per code point
                              from the best map and the subtables' (platform, encoding,
                              format) list
"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont


def box(width):
    pen = TTGlyphPen(None)
    pen.moveTo((50, 0))
    pen.lineTo((50, 500))
    pen.lineTo((width, 500))
    pen.lineTo((width, 0))
    pen.closePath()
    return pen.glyph()


def make(out):
    cmap = {0x20: "space", 0x41: "A", 0x42: "B", 0x1F600: "smile", 0xE0E0: "console_a", 0xE0A0: "console_a2"}
    for family, name in ((1, "n"), (2, "x"), (3, "p")):
        for p in range(16):
            cmap[0xE1F0 + 16 * family + p] = "icon_%s%d" % (name, p)
    order = [".notdef"] + sorted(set(cmap.values()))
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf({g: box(100 + 10 * i) for i, g in enumerate(order)})
    fb.setupHorizontalMetrics({g: (600, 50) for g in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Icon Test", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(out)


def dump(path, cps):
    font = TTFont(path, checkChecksums=2)
    for tag in font.keys():
        font[tag]  # decompiles it: a damaged table raises here
    best = font.getBestCmap()
    for cp in cps:
        print("%X %s" % (cp, best.get(cp, "-")))
    print("subtables " + " ".join("%d.%d.%d" % (t.platformID, t.platEncID, t.format) for t in font["cmap"].tables))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        dump(sys.argv[2], [int(c, 16) for c in sys.argv[3:]])
