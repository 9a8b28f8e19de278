#!/usr/bin/python3
"""Makes the in-game overlay's fonts in overlay/fonts/ and its glyph lists.

Fetches Nunito (600 SemiBold body, 800 ExtraBold title) and the 600 SemiBold files of the
Noto Sans packages at pinned versions from npm, and subsets each with pyftsubset
(python3-fonttools) to the texts of the overlay, the menu, the launcher and the updates
page: every string literal under overlay/ and launcher/ and in the native Quick Settings
window's tables, which the menu shows too. Nunito keeps the main ranges;
each Noto face keeps the characters outside them that it has. The characters outside
the main ranges are written to overlay/fonts/glyph_lists.h, which builds the atlas's
fallback ranges. Needs npm and the network; the build itself only reads the results.

  scripts/make_overlay_fonts.py
"""
import glob
import os
import re
import shutil
import subprocess
import tarfile
import tempfile

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "overlay", "fonts")

# package, version, [(weight folder, file, output name)], licence name
PACKAGES = [
    ("@expo-google-fonts/nunito", "0.4.2",
     [("600SemiBold", "Nunito_600SemiBold.ttf", "Nunito-SemiBold.ttf"),
      ("800ExtraBold", "Nunito_800ExtraBold.ttf", "Nunito-ExtraBold.ttf")], "OFL-Nunito.txt"),
    ("@expo-google-fonts/noto-sans-jp", "0.4.3",
     [("600SemiBold", "NotoSansJP_600SemiBold.ttf", "NotoSansJP-SemiBold.ttf")], "OFL-NotoSansCJK.txt"),
    ("@expo-google-fonts/noto-sans-kr", "0.4.3",
     [("600SemiBold", "NotoSansKR_600SemiBold.ttf", "NotoSansKR-SemiBold.ttf")], "OFL-NotoSansCJK.txt"),
    ("@expo-google-fonts/noto-sans-sc", "0.4.3",
     [("600SemiBold", "NotoSansSC_600SemiBold.ttf", "NotoSansSC-SemiBold.ttf")], "OFL-NotoSansCJK.txt"),
    ("@expo-google-fonts/noto-sans", "0.4.2",
     [("600SemiBold", "NotoSans_600SemiBold.ttf", "NotoSans-SemiBold.ttf")], "OFL-NotoSans.txt"),
    ("@expo-google-fonts/noto-sans-arabic", "0.4.3",
     [("600SemiBold", "NotoSansArabic_600SemiBold.ttf", "NotoSansArabic-SemiBold.ttf")], "OFL-NotoSansArabic.txt"),
]

# The main faces' ranges (overlay_fonts.cpp's kRanges).
RANGES = [(0x20, 0xFF), (0x2013, 0x2014), (0x2018, 0x201E), (0x2022, 0x2026), (0x2190, 0x2193)]

# The overlay's, the launcher's, then the native window's tables that the menu shows too.
SOURCES = ["overlay/**/*.cpp", "launcher/**/*.cpp", "platform/os/panels/quick_settings_text.cpp"]


def in_ranges(c):
    return any(lo <= ord(c) <= hi for lo, hi in RANGES)


def literals(pattern):
    chars = set()
    for path in glob.glob(os.path.join(ROOT, pattern), recursive=True):
        with open(path, encoding="utf-8") as f:
            for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', f.read()):
                chars |= set(re.sub(r"\\u([0-9a-fA-F]{4})", lambda m: chr(int(m.group(1), 16)), literal))
    return chars


def cpp_utf8(chars):
    return "".join(sorted(chars)).replace("\\", "\\\\").replace('"', '\\"')


def main():
    os.makedirs(OUT, exist_ok=True)
    overlay_chars = literals(SOURCES[0]) | literals(SOURCES[2])
    launcher_chars = literals(SOURCES[1])
    main_chars = {chr(c) for lo, hi in RANGES for c in range(lo, hi + 1)}
    outside = {c for c in overlay_chars | launcher_chars if not in_ranges(c) and ord(c) >= 0x20}
    with tempfile.TemporaryDirectory() as tmp:
        for package, version, fonts, licence in PACKAGES:
            name = subprocess.check_output(["npm", "pack", "--silent", "%s@%s" % (package, version)], cwd=tmp,
                                           text=True).strip().splitlines()[-1]
            unpacked = os.path.join(tmp, name + ".d")
            with tarfile.open(os.path.join(tmp, name)) as tar:
                tar.extractall(unpacked)
            shutil.copyfile(os.path.join(unpacked, "package", "LICENSE_FONT"), os.path.join(OUT, licence))
            for weight, source, output in fonts:
                path = os.path.join(unpacked, "package", weight, source)
                text = main_chars if output.startswith("Nunito") else outside
                cmap = TTFont(path).getBestCmap()
                text = {c for c in text if ord(c) in cmap}
                text_file = os.path.join(tmp, output + ".txt")
                with open(text_file, "w", encoding="utf-8") as f:
                    f.write("".join(sorted(text)))
                subset.main([path, "--text-file=" + text_file, "--layout-features=*", "--no-hinting",
                             "--output-file=" + os.path.join(OUT, output)])
                print("made", output, len(text), "characters,", os.path.getsize(os.path.join(OUT, output)), "bytes")
    overlay_outside = {c for c in overlay_chars if c in outside}
    launcher_outside = {c for c in launcher_chars if c in outside} - overlay_outside
    with open(os.path.join(OUT, "glyph_lists.h"), "w", encoding="utf-8") as f:
        f.write("// Written by scripts/make_overlay_fonts.py: the characters outside the main faces'\n"
                "// ranges that the overlay's and the launcher's texts use.\n#pragma once\n\n"
                "namespace nx::overlay::ui {\n\n")
        lists = [("kLocalizedGlyphs", overlay_outside), ("kAdditionalLocalizedGlyphs", set()),
                 ("kLauncherLocalizedGlyphs", launcher_outside), ("kKoreanHelpGlyphs", set()),
                 ("kAdditionalHelpGlyphs", set()), ("kExtraLocalizedGlyphs", set())]
        for name, chars in lists:
            f.write('inline constexpr const char* %s = "%s";\n' % (name, cpp_utf8(chars)))
        f.write("\n}  // namespace nx::overlay::ui\n")
    print("glyph lists:", len(overlay_outside), "+", len(launcher_outside), "characters")


if __name__ == "__main__":
    main()
