# Stand-in kit script: writes the bytes of a file to its output as they are, then exits
# with the given code.  emit.py <file> <exit code>
import sys

with open(sys.argv[1], "rb") as f:
    sys.stdout.buffer.write(f.read())
sys.stdout.buffer.flush()
sys.exit(int(sys.argv[2]))
