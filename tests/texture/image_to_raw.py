#!/usr/bin/python3
"""Decodes images (DDS, PNG) with Pillow, the reference decoder of the BC tests.

Usage: image_to_raw.py FILE... ; writes FILE.raw (Pillow's own bytes) beside each
and prints its mode, one line per file.
"""
import sys

from PIL import Image

for path in sys.argv[1:]:
    with Image.open(path) as im:
        im.load()
        with open(path + ".raw", "wb") as out:
            out.write(im.tobytes())
        print(im.mode)
