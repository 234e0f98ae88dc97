"""What /proc tells of a process, its threads and the machine."""
import os

TICKS = os.sysconf("SC_CLK_TCK")


def stat_seconds(path):
    """User and system CPU seconds of a /proc stat file (a process's or a thread's)."""
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def cpu_seconds(pid):
    """utime + stime of a process (all its threads), or None once it is gone."""
    try:
        return stat_seconds(f"/proc/{pid}/stat")
    except OSError:
        return None


def thread_times(pid):
    """{thread id: (name, CPU seconds)} of the process's threads."""
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        fields = text.rsplit(")", 1)[1].split()
        times[tid] = (text[text.index("(") + 1:text.rindex(")")], (int(fields[11]) + int(fields[12])) / TICKS)
    return times


def threads_and_fds(pid):
    with open(f"/proc/{pid}/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    return threads, len(os.listdir(f"/proc/{pid}/fd"))


def cpus_busy(cpus):
    """Seconds the listed CPUs ("6,7" or "4-5") spent busy since boot, summed."""
    wanted = set()
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        wanted.update(range(int(first), int(last or first) + 1))
    busy = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name.startswith("cpu") and name[3:].isdigit() and int(name[3:]) in wanted:
                v = [int(x) for x in values]
                busy += sum(v[:8]) - v[3] - v[4]  # all but idle and iowait
    return busy / TICKS


def load_average():
    return os.getloadavg()[0]
