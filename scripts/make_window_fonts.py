#!/usr/bin/python3
"""Makes the fonts of the metrics and Quick Settings windows in platform/os/panels/fonts/.

Fetches the Noto Sans npm packages at pinned versions, and subsets each font with
pyftsubset (python3-fonttools) to the windows' texts: every string literal of
platform/os/panels/quick_settings_text.cpp and platform/os/panels/metrics_window.cpp, printable ASCII and
Latin-1. Needs npm and the network; the build itself only reads the results.

  scripts/make_window_fonts.py
"""
import os
import re
import shutil
import subprocess
import tarfile
import tempfile

from fontTools import subset

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "platform", "os", "panels", "fonts")

# package, version, (weight folder, file in it, output name), licence name
PACKAGES = [
    ("@expo-google-fonts/noto-sans", "0.4.2",
     [("400Regular", "NotoSans_400Regular.ttf", "NotoSans-Regular.ttf"),
      ("600SemiBold", "NotoSans_600SemiBold.ttf", "NotoSans-SemiBold.ttf")], "OFL-NotoSans.txt"),
    ("@expo-google-fonts/noto-sans-jp", "0.4.3",
     [("400Regular", "NotoSansJP_400Regular.ttf", "NotoSansJP-Regular.ttf")], "OFL-NotoSansCJK.txt"),
    ("@expo-google-fonts/noto-sans-kr", "0.4.3",
     [("400Regular", "NotoSansKR_400Regular.ttf", "NotoSansKR-Regular.ttf")], "OFL-NotoSansCJK.txt"),
    ("@expo-google-fonts/noto-sans-sc", "0.4.3",
     [("400Regular", "NotoSansSC_400Regular.ttf", "NotoSansSC-Regular.ttf")], "OFL-NotoSansCJK.txt"),
    ("@expo-google-fonts/noto-sans-tc", "0.4.3",
     [("400Regular", "NotoSansTC_400Regular.ttf", "NotoSansTC-Regular.ttf")], "OFL-NotoSansCJK.txt"),
    ("@expo-google-fonts/noto-sans-arabic", "0.4.3",
     [("400Regular", "NotoSansArabic_400Regular.ttf", "NotoSansArabic-Regular.ttf")], "OFL-NotoSansArabic.txt"),
]

TEXT_SOURCES = ["platform/os/panels/quick_settings_text.cpp", "platform/os/panels/metrics_window.cpp"]


def panel_text():
    chars = {chr(c) for c in range(0x20, 0x7F)} | {chr(c) for c in range(0xA0, 0x100)}
    chars |= {"\u2026"}  # the end ellipsis of cut texts
    for source in TEXT_SOURCES:
        with open(os.path.join(ROOT, source), encoding="utf-8") as f:
            for literal in re.findall(r'"((?:[^"\\\n]|\\.)*)"', f.read()):
                chars |= set(re.sub(r"\\u([0-9a-fA-F]{4})", lambda m: chr(int(m.group(1), 16)), literal))
    return "".join(sorted(chars))


def main():
    os.makedirs(OUT, exist_ok=True)
    text = panel_text()
    with tempfile.TemporaryDirectory() as tmp:
        text_file = os.path.join(tmp, "text.txt")
        with open(text_file, "w", encoding="utf-8") as f:
            f.write(text)
        for package, version, fonts, licence in PACKAGES:
            name = subprocess.check_output(["npm", "pack", "--silent", "%s@%s" % (package, version)], cwd=tmp,
                                           text=True).strip().splitlines()[-1]
            unpacked = os.path.join(tmp, name + ".d")
            with tarfile.open(os.path.join(tmp, name)) as tar:
                tar.extractall(unpacked)
            shutil.copyfile(os.path.join(unpacked, "package", "LICENSE_FONT"), os.path.join(OUT, licence))
            for weight, source, output in fonts:
                subset.main([os.path.join(unpacked, "package", weight, source), "--text-file=" + text_file,
                             "--layout-features=*", "--no-hinting", "--output-file=" + os.path.join(OUT, output)])
                print("made", output, os.path.getsize(os.path.join(OUT, output)), "bytes")


if __name__ == "__main__":
    main()
