"""The strangers of tools/attack/adversary: each profile of each server is what a connection sends
when it opens, when its timer fires and when something arrives; a crowd holds many of them from many
loopback addresses."""
import heapq
import selectors
import socket
import threading
import time

from harness.crowd import OWNER
from harness.wire import LOGIN_FAILED, PTZ, START, basic, challenge, digest, rtsp_request, station_login, station_message

GUEST = ("guest", "guest")
VIEWER = ("viewer", "viewer")
# The accounts of few rights: the guest may watch channel 4 only, the viewer channel 2 only.
FEW_RIGHTS = [(GUEST, 4), (VIEWER, 2)]


def stranger_address(n):
    return f"127.{2 + n // 65536}.{n // 256 % 256}.{n % 256}"


ANSWERS = [0]  # the strangers' replies counted by profiles that count them


# --- RTSP strangers: what each connection sends when it opens, when its timer fires, and when
# something arrives. Each returns the bytes to send (b"" for none) and the seconds to its next
# timer (None for none).

class Replies:
    """Splits what a connection receives into reply heads (with their bodies), skipping '$' frames."""

    def __init__(self):
        self.data = b""

    def feed(self, data):
        self.data += data
        heads = []
        while self.data:
            if self.data[:1] == b"$":
                if len(self.data) < 4:
                    break
                length = 4 + int.from_bytes(self.data[2:4], "big")
                if len(self.data) < length:
                    break
                self.data = self.data[length:]
                continue
            end = self.data.find(b"\r\n\r\n")
            if end < 0:
                break
            head = self.data[:end]
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            if len(self.data) < end + 4 + length:
                break
            heads.append((head, self.data[end + 4:end + 4 + length]))
            self.data = self.data[end + 4 + length:]
        return heads


class RtspStranger:
    def __init__(self, port, n):
        self.url = f"rtsp://127.0.0.1:{port}/live.sdp"
        self.n = n
        self.cseq = 0
        self.replies = Replies()

    def request(self, method, url=None, extra=""):
        self.cseq += 1
        return rtsp_request(method, url or self.url, self.cseq, extra)

    def opened(self):
        return b"", None

    def timer(self):
        return b"", None

    def received(self, data):
        return b"", None


class Idle(RtspStranger):
    pass


class Cheap(RtspStranger):
    def opened(self):
        return self.request("OPTIONS"), 5.0

    def timer(self):
        return self.request("OPTIONS"), 5.0


class Guess(RtspStranger):
    def opened(self):
        return self.request("OPTIONS"), None

    def received(self, data):
        for head, _ in self.replies.feed(data):
            found = challenge(head)
            if found is not None and b"Authorization" not in head:
                realm, nonce = found
                self.n += 100000
                return self.request("OPTIONS", extra=digest(OWNER[0], f"guess{self.n}", realm, nonce, "OPTIONS",
                                                            self.url)), None
        return b"", None


class Nonce(RtspStranger):
    def opened(self):
        return self.request("OPTIONS"), None

    def received(self, data):
        return b"".join(self.request("OPTIONS") for _ in self.replies.feed(data)), None


def slowloris(head):
    """A stranger who sends the bytes `head(stranger)` makes one every 3 s."""
    class Slowloris(RtspStranger):
        def __init__(self, port, n):
            super().__init__(port, n)
            self.bytes = head(self)
            self.sent = 0

        def opened(self):
            return self.timer()

        def timer(self):
            self.sent += 1
            return self.bytes[self.sent - 1:self.sent], 3.0
    return Slowloris


PAD = b"X-Pad: " + b"a" * 4000  # a head line that never ends


def fixed(start):
    class Fixed(RtspStranger):
        def opened(self):
            return start(self), None
    return Fixed


class Guest(RtspStranger):
    """A player of the guest account: DESCRIBE, SETUP over the connection, PLAY, then reads."""

    def __init__(self, port, n, account=GUEST, channel=None):
        super().__init__(port, n)
        self.account = account
        self.url = f"rtsp://127.0.0.1:{port}/live.sdp?ch={channel or 1 + n % 4}"
        self.step = "describe"
        self.auth = None
        self.session = ""
        self.base = self.url + "/"

    def send(self, method, url, extra=""):
        header = digest(*self.account, *self.auth, method, url) if self.auth else ""
        return self.request(method, url, header + extra)

    def opened(self):
        return self.send("DESCRIBE", self.url), None

    def received(self, data):
        out = b""
        for head, _ in self.replies.feed(data):
            status = head.split(b" ", 2)[1] if b" " in head else b""
            if status == b"401":
                self.auth = challenge(head)
                url = self.url if self.step == "describe" else self.base + "stream=0"
                out += self.send("DESCRIBE" if self.step == "describe" else "SETUP", url,
                                 "" if self.step == "describe" else "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
            elif status != b"200":
                return out, None
            elif self.step == "describe":
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"content-base:"):
                        self.base = line.split(b":", 1)[1].strip().decode()
                self.step = "setup"
                out += self.send("SETUP", self.base + "stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
            elif self.step == "setup":
                for line in head.split(b"\r\n"):
                    if line.lower().startswith(b"session:"):
                        self.session = line.split(b":", 1)[1].split(b";")[0].strip().decode()
                self.step = "play"
                out += self.send("PLAY", self.url, f"Session: {self.session}\r\n")
            elif self.step == "play":
                self.step = "playing"
        if self.step == "playing" and b"$" in data:
            self.frames = True
        return out, None


class FewRights(Guest):
    """Every other connection the guest's on channel 4, the others the viewer's on channel 2."""

    def __init__(self, port, n):
        super().__init__(port, n, *FEW_RIGHTS[n % len(FEW_RIGHTS)])


class Unknown(RtspStranger):
    """Heads of a method the server does not know, 8 in flight, one more for each reply."""

    def head(self):
        return self.request("FROB")

    def opened(self):
        return b"".join(self.head() for _ in range(8)), None

    def received(self, data):
        replies = self.replies.feed(data)
        ANSWERS[0] += len(replies)
        return b"".join(self.head() for _ in replies), None


# --- Web strangers.

def web_head(method, path, extra=""):
    return f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{extra}\r\n".encode()


class WebStranger(RtspStranger):
    def __init__(self, port, n):
        super().__init__(port, n)
        self.guesses = 0
        self.head = web_head


class WebCheap(WebStranger):
    def opened(self):
        return self.timer()

    def timer(self):
        return self.head("HEAD", "/menu.html", "Connection: keep-alive\r\n"), 5.0


class WebGuest(WebStranger):
    def opened(self):
        return self.head("GET", "/video.flv?ch=1", basic(*GUEST)), None


class WebFewRights(WebStranger):
    def opened(self):
        account, channel = FEW_RIGHTS[self.n % len(FEW_RIGHTS)]
        return self.head("GET", f"/video.asf?ch={channel}", basic(*account)), None


class WebGuess(WebStranger):
    def opened(self):
        self.guesses += 1
        return self.head("GET", "/menu.html", basic(OWNER[0], f"guess{self.n}-{self.guesses}")), None

    def received(self, data):
        return self.opened() if b"HTTP/1." in data else (b"", None)


# --- Station-protocol strangers.

START_CHANNEL_1 = b"\0\xb5"


def start_channel(channel):
    return bytes([channel - 1]) + START_CHANNEL_1[1:]


class StationCheap(RtspStranger):
    def opened(self):
        return self.timer()

    def timer(self):
        return station_message(PTZ, b"\x01\x05"), 5.0


class StationGuest(RtspStranger):
    def opened(self):
        return station_login(*GUEST) + station_message(START, START_CHANNEL_1), None


class StationFewRights(RtspStranger):
    def opened(self):
        account, channel = FEW_RIGHTS[self.n % len(FEW_RIGHTS)]
        return station_login(*account) + station_message(START, start_channel(channel)), None


class StationGuess(RtspStranger):
    def opened(self):
        self.n += 100000
        return station_login(OWNER[0], f"guess{self.n}"), None

    def received(self, data):
        refused = data[:4] == b"VSMX" and len(data) > 10 and data[10] == LOGIN_FAILED
        return self.opened() if refused else (b"", None)


def everyone(profiles):
    """Each profile on an equal share of the connections, at once."""
    kinds = list(profiles.values())
    return lambda port, n: kinds[n % len(kinds)](port, n // len(kinds))


PROFILES = {
    "rtsp": {
        "idle": Idle,
        "cheap": Cheap,
        "guest": Guest,
        "fewrights": FewRights,
        "unknown": Unknown,
        "guess": Guess,
        "nonce": Nonce,
        "slowloris": slowloris(lambda s: s.request("OPTIONS")[:-2] + PAD),
        "dollar": fixed(lambda s: b"$"),
        "dollar00": fixed(lambda s: b"$\0\0"),
        "crlfdollar": fixed(lambda s: b"\r\n$"),
        "halfhead": fixed(lambda s: s.request("OPTIONS")[:30]),
        "halftunnel": fixed(lambda s: b"GET /live.sdp HTTP/1.0\r\nx-sessioncookie: c%d\r\nAcc" % s.n),
    },
    "web": {
        "idle": Idle,
        "cheap": WebCheap,
        "guest": WebGuest,
        "fewrights": WebFewRights,
        "guess": WebGuess,
        "slowloris": slowloris(lambda s: web_head("GET", "/menu.html")[:-2] + PAD),
        "halfhead": fixed(lambda s: web_head("GET", "/menu.html", "User-Agent: curl/7.88\r\n")[:-2]),
    },
    "station": {
        "idle": Idle,
        "cheap": StationCheap,
        "guest": StationGuest,
        "fewrights": StationFewRights,
        "guess": StationGuess,
        "slowloris": slowloris(lambda s: station_login(OWNER[0], "x" * 200)),
        "halfhead": fixed(lambda s: station_login(*OWNER)[:12]),
    },
}
for _profiles in PROFILES.values():
    _profiles["all"] = everyone({k: v for k, v in _profiles.items() if k not in ("fewrights", "unknown")})


class Crowd:
    """`connections` connections of one profile from `addresses` addresses, each reopened `pause`
    seconds after the server closes it; one thread, one poll set."""

    def __init__(self, port, profile, addresses, connections, pause, with_owner=False):
        self.port, self.profile, self.pause = port, profile, pause
        self.sources = [stranger_address(a) for a in range(addresses)]
        if with_owner:  # the first address is the owner's own (one NAT for both)
            self.sources[0] = "127.0.0.1"
        self.selector = selectors.DefaultSelector()
        self.timers = []  # (when, serial, slot)
        self.serial = 0
        self.slots = {}
        self.reopen = {}  # slot -> the serial of the timer that opens it; a stale timer opens nothing
        self.opened = self.closed = 0
        self.stop = False
        for slot in range(connections):
            self.schedule_open(0, slot)
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def schedule(self, delay, slot):
        self.serial += 1
        heapq.heappush(self.timers, (time.monotonic() + delay, self.serial, slot))

    def schedule_open(self, delay, slot):
        self.schedule(delay, slot)
        self.reopen[slot] = self.serial

    def open(self, slot):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((self.sources[slot % len(self.sources)], 0))
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.schedule_open(self.pause, slot)
            return
        stranger = self.profile(self.port, slot)
        self.slots[slot] = [s, stranger, False, self.serial]
        self.selector.register(s, selectors.EVENT_WRITE, slot)
        self.opened += 1

    def drop(self, slot):
        s = self.slots.pop(slot)[0]
        self.selector.unregister(s)
        s.close()
        self.closed += 1
        self.schedule_open(self.pause, slot)

    def act(self, slot, result):
        data, delay = result
        s = self.slots[slot][0]
        if data:
            try:
                s.send(data)
            except OSError:
                pass
        if delay is not None:
            self.schedule(delay, slot)
            self.slots[slot][3] = self.serial

    def run(self):
        while not self.stop:
            now = time.monotonic()
            while self.timers and self.timers[0][0] <= now:
                _, serial, slot = heapq.heappop(self.timers)
                if slot not in self.slots:
                    if self.reopen.get(slot) == serial:
                        self.open(slot)
                elif self.slots[slot][2] and self.slots[slot][3] == serial:
                    self.act(slot, self.slots[slot][1].timer())
            wait = min(0.2, max(0.0, self.timers[0][0] - now)) if self.timers else 0.2
            for key, events in self.selector.select(wait):
                slot = key.data
                entry = self.slots.get(slot)
                if entry is None:
                    continue
                s, stranger, connected, _ = entry
                if not connected:
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                        self.drop(slot)
                        continue
                    entry[2] = True
                    self.selector.modify(s, selectors.EVENT_READ, slot)
                    self.act(slot, stranger.opened())
                    continue
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    self.drop(slot)
                else:
                    self.act(slot, stranger.received(data))
        for entry in self.slots.values():
            entry[0].close()

    def held(self):
        return sum(1 for entry in self.slots.values() if entry[2])

    def close(self):
        self.stop = True
        self.thread.join()
