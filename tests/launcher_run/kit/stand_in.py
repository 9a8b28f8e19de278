"""A stand-in for the game-build kit's setup script, as the launcher runs it.

KIT_MODE=hold reports half done, starts a helper process, writes both process ids into
KIT_STATE and waits until KIT_STATE/release exists; then it copies the ready data folder
KIT_SOURCE into --data-root and exits 0. KIT_MODE=empty does the same but copies nothing:
it ends well without setting anything up. KIT_MODE=fail prints a few lines and exits 3;
KIT_MODE=fail_long prints a carriage-return progress bar of 16,000 characters on one
line and an odd name, then exits 3.
"""
import os
import shutil
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    root = args[args.index("--data-root") + 1]
    state = os.environ["KIT_STATE"]
    if os.environ.get("KIT_MODE") == "fail":
        print("checking the ExeFS folder")
        print("error: the RomFS folder is incomplete")
        return 3
    if os.environ.get("KIT_MODE") == "fail_long":
        print("".join("\r[" + "#" * (i // 40) + "]" for i in range(0, 3200, 40))[:16000].ljust(16000, "#"))
        print("error: x##y ###triple \x1b[31mred\x1b[0m")
        return 3
    helper = subprocess.Popen(["sleep", "300"])
    for name, pid in (("helper", helper.pid), ("kit", os.getpid())):
        with open(os.path.join(state, name + ".pid.tmp"), "w") as f:
            f.write(str(pid))
        os.replace(os.path.join(state, name + ".pid.tmp"), os.path.join(state, name + ".pid"))
    print("progress 0.5 Translating", flush=True)
    while not os.path.exists(os.path.join(state, "release")):
        time.sleep(0.02)
    helper.kill()
    helper.wait()
    if os.environ.get("KIT_MODE") != "empty":
        shutil.copytree(os.environ["KIT_SOURCE"], root, dirs_exist_ok=True)
    print("progress 1 Done", flush=True)
    return 0


sys.exit(main())
