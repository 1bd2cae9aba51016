"""The processes in the log sender's role, found through /proc: what the
tests and the benchmarks both look for, with no side effects on import."""
import os

# The argument by which the folder's sender is known among processes.
SENDER_ROLE = b"--log-sender"


def senders(data_home):
    """The pids of the senders of the log folder under `data_home`: the
    processes in the sender's role whose environment (the product's, which
    they inherit) names that application-data folder. Ones that end while
    they are looked at are left out."""
    wanted = b"XDG_DATA_HOME=" + os.fsencode(data_home)
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[1:2] != [SENDER_ROLE]:
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            continue
    return found
