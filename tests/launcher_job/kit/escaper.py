# Stand-in kit script whose helper leaves the job's process group: a first helper
# calls setsid() and starts a second one in that new session, then ends, so the second
# is an orphan that keeps the output pipe open. Says the kit's and that helper's process
# ids, then waits. Every process carries the marker argument.  escaper.py <marker>
import os
import sys
import time

marker = sys.argv[1]
r, w = os.pipe()
first = os.fork()
if first == 0:
    os.setsid()
    if os.fork() == 0:
        os.write(w, b"%d\n" % os.getpid())
        os.execv(sys.executable, [sys.executable, "-c", "import time; time.sleep(600)", marker])
    os._exit(0)
os.waitpid(first, 0)
stray = int(os.read(r, 64).split()[0])
print("progress 0.1 Waiting", flush=True)
print("pids %d %d" % (os.getpid(), stray), flush=True)
time.sleep(600)
