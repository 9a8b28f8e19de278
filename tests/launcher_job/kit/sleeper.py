# Stand-in kit script that never ends by itself: starts a helper of its own (which
# shares its output), says both process ids, then waits.
import os
import subprocess
import sys
import time

helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"])
print("progress 0.1 Waiting", flush=True)
print("pids %d %d" % (os.getpid(), helper.pid), flush=True)
time.sleep(600)
