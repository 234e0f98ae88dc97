"""Crowds of strangers' connections from many loopback addresses, and the owner's picture rate
beside them."""
import select
import socket
import threading
import time

from harness.wire import http

OWNER = ("st", "pw")  # the station's owner account in the attack harnesses


def address(n):
    """The n-th client address, 127.1.0.0 on (127.0.0.1 is the station's own camera traffic)."""
    return f"127.{1 + n // 65536}.{n // 256 % 256}.{n % 256}"


def readable(sockets, wait):
    """The sockets with something to read (or closed) within `wait` seconds; select() takes no
    descriptor above 1,023."""
    poller = select.poll()
    by_fd = {s.fileno(): s for s in sockets}
    for fd in by_fd:
        poller.register(fd, select.POLLIN)
    return [by_fd[fd] for fd, _ in poller.poll(int(wait * 1000))]


class IdleCrowd:
    """`count` idle connections to each port, 40 from each address, reopened as they are closed."""

    def __init__(self, ports, count):
        self.sockets = {}
        self.stop = False
        self.wanted = [(port, address(30000 + i // 40 + 100 * k)) for k, port in enumerate(ports)
                       for i in range(count)]
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def open(self, slot):
        port, source = self.wanted[slot]
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((source, 0))
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        self.sockets[s] = slot

    def run(self):
        for slot in range(len(self.wanted)):
            self.open(slot)
        while not self.stop:
            for s in readable(self.sockets, 0.2):
                try:
                    gone = s.recv(4096) == b""
                except OSError:
                    gone = True
                if gone:
                    slot = self.sockets.pop(s)
                    s.close()
                    self.open(slot)
        for s in self.sockets:
            s.close()

    def close(self):
        self.stop = True
        self.thread.join()


def picture_rate(port, seconds):
    """/video.jpg?ch=1 answers a second to the owner, one request after another on fresh
    connections, and how many failed."""
    end = time.monotonic() + seconds
    served = failed = 0
    while time.monotonic() < end:
        status, body = http(port, "/video.jpg?ch=1", *OWNER)
        if status == 200 and body:
            served += 1
        else:
            failed += 1
    return served / seconds, failed
