# Stand-in kit script that never ends by itself: starts a helper of its own (which
# shares its output and carries the marker argument, when one is given), says both
# process ids, then waits.  sleeper.py [marker]
import os
import subprocess
import sys
import time

helper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(600)"] + sys.argv[1:2])
print("progress 0.1 Waiting", flush=True)
print("pids %d %d" % (os.getpid(), helper.pid), flush=True)
time.sleep(600)
