"""Child processes, ports and waits, as every harness uses them."""
import os
import random
import signal
import socket
import subprocess
import time


def bindable(port):
    """Whether a TCP socket can bind this port on every address (the station's servers bind 0.0.0.0)."""
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            return False


def free_port():
    """A TCP port nothing listens on at this moment, taken below the system's ephemeral range as the
    program tests take theirs (tests/support/LoopbackPorts.h): a port from bind(0) can be handed to
    an outgoing connection (a crowd's, a camera's) before the station binds it, and the station then
    runs without that server."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        first = int(f.read().split()[0])
    for _ in range(200 if first > 12000 else 0):
        port = random.randrange(10000, first)
        if bindable(port):
            return port
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening_ports():
    """The local ports with a listening TCP socket, read without connecting (an ffmpeg camera
    serves one connection, so a probe would take its client's place)."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A":
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


def wait_for(predicate, seconds, step=0.2):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def pinned(cpus, command):
    """The command on the listed cores ("4,5", "0-3"), or as it is without them."""
    return ["taskset", "-c", str(cpus)] + command if cpus is not None else command


def start(command, log, cpus=None, cwd=None, env=None, stdin=subprocess.DEVNULL):
    """A process group of its own (so that stopping it reaches its children), on `cpus` if given,
    its output appended to `log`."""
    with open(log, "ab") as out:
        return subprocess.Popen(pinned(cpus, command), stdin=stdin, stdout=out, stderr=subprocess.STDOUT, cwd=cwd,
                                env=env, start_new_session=True)


def stop(process, sig=signal.SIGTERM, wait=30):
    """Sends the signal to the process's group and waits up to `wait` seconds, then kills it."""
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, sig)
        process.wait(wait)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        pass


def run(args, timeout=600):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)


def busy_loop(cpus):
    """A loop that never rests, on the listed cores."""
    return subprocess.Popen(pinned(cpus, ["sh", "-c", "while :; do :; done"]), start_new_session=True)
