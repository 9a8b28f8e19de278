# Stand-in kit script for the benchmark: writes a file to its output in large blocks.
import sys

with open(sys.argv[1], "rb") as f:
    while True:
        block = f.read(1 << 20)
        if not block:
            break
        sys.stdout.buffer.write(block)
