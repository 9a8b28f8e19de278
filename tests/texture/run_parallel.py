#!/usr/bin/python3
"""Runs the reference tools' commands side by side.

Usage: run_parallel.py LIST ; LIST holds one command a line, arguments separated by tabs.
Exits 1 (after all ran) when any command failed, printing its output.
"""
import concurrent.futures
import os
import subprocess
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    commands = [line.rstrip("\n").split("\t") for line in f if line.strip()]


def run(cmd):
    return cmd, subprocess.run(cmd, capture_output=True, text=True, check=False)


failed = False
with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
    for cmd, result in pool.map(run, commands):
        if result.returncode != 0:
            failed = True
            print(" ".join(cmd), result.returncode, result.stdout, result.stderr)
sys.exit(1 if failed else 0)
