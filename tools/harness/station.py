"""The built station as the harnesses start it, as the program tests start theirs
(tests/mainwnd/programs/StationProgramSupport.h): a scratch folder with drive C: in it and a private
runtime folder, its settings, the program tests' private X server, a heartbeat port of its own (so
that stations run side by side), then waited for, stopped, and its logs read back."""
import os
import signal
import subprocess
import sys
import time
from typing import NamedTuple, Optional

from harness.processes import free_port, pinned, start, stop, wait_for

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(SOURCE, "build", "default")
BUILT_STATION = os.path.join(BUILD, "halcyonwatch")
XVFB = os.path.join(SOURCE, "tests", "mainwnd", "fixtures", "private-xvfb.sh")

# (ipcammodel, accessname) of the cameras the harnesses feed.
RTP_CAMERA = (0, "livestream/11?action=play&media=video_audio_data")
MJPEG_CAMERA = (4, "videostream.cgi")
PLAIN_MJPEG_CAMERA = (8, "videostream.cgi")

# The station's window sizes (GUI sizes); the grid grows with the window from 792x648 at 1024x768.
GUI_SIZES = [(1024, 600), (1024, 768), (1152, 864), (1280, 768), (1280, 800), (1280, 960), (1280, 1024),
             (1360, 768), (1440, 810), (1440, 900), (1440, 1080), (1600, 900), (1600, 1024), (1600, 1200),
             (1680, 1050), (1920, 1080), (1920, 1200), (1920, 1440)]
# Start layouts (nStartMultiShow) of square grids: columns -> index.
START_LAYOUTS = {1: 0, 2: 3, 3: 6, 4: 10, 5: 12, 6: 14}
GRID_FROM_FIVE = 12  # a grid of 5 x 5 and more


def columns_for(count):
    for columns in sorted(START_LAYOUTS):
        if columns * columns >= count:
            return columns
    raise SystemExit("at most 36 cameras")


class Channel(NamedTuple):
    """One channel's IP camera on 127.0.0.1 and what the station does with it: `encoding`
    (enc_method) and `container` (recfile) as the INI gives them, or the defaults; recorded all
    day; motion detection on every day in every zone (15 s recorded after motion, 10 s before)."""
    port: int
    camera: tuple = RTP_CAMERA
    password: str = ""
    encoding: Optional[int] = None
    container: Optional[int] = None
    recorded: bool = True
    motion: bool = False


class Account(NamedTuple):
    """A station account: who may steer, and the channels it may watch (1 on; None: all)."""
    user: str
    password: str
    steer: bool
    channels: Optional[list] = None


def write_settings(folder, channels, gui_size=1, overlay=True, layout=0, accounts=()):
    """The INI ([setting] and one [ChannelNN] per channel) and the binary settings file: drive C:
    records into "Rec", the grid starts in `layout`; with `accounts`, those and the login on for
    the RTSP, web and station servers. The servers' ports ({"web", "rtsp", "station"})."""
    ports = {"web": free_port(), "rtsp": free_port(), "station": free_port()}
    lines = ["[setting]", f"nChConfigNum={len(channels)}", f"nStartGuiSize={gui_size}",
             *(["bOverlay=1", "bFccyuy2=1"] if overlay else ["bOverlay=0"]),
             f"nWebServerPort={ports['web']}", f"nRtspServerPort={ports['rtsp']}",
             f"nH264ServerPort={ports['station']}"]
    for i, channel in enumerate(channels):
        model, path = channel.camera
        lines += [f"[Channel{i + 1:02d}]", "status=1", "mode=4", "ipcamera=1", f"ipcammodel={model}",
                  "netipaddr=127.0.0.1", f"netport={channel.port}", "username=admin", f"passwd={channel.password}",
                  f"accessname={path}"]
        if channel.encoding is not None:
            lines.append(f"enc_method={channel.encoding}")
        if channel.container is not None:
            lines.append(f"recfile={channel.container}")
    with open(os.path.join(folder, "Halcyonwatch.ini"), "w") as f:
        f.write("\n".join(lines) + "\n")
    image = bytearray(21350)
    image[0] = 1                          # drive C: records
    image[24:27] = b"Rec"                 # into the folder "Rec"
    image[1864] = layout                  # the grid's first layout
    for i, channel in enumerate(channels):
        m = 2008 + i * 562
        if channel.recorded:
            image[m] = 1                  # the recording week table: every day, 00:00-23:59
            image[m + 8:m + 12] = bytes([0, 0, 23, 59])
        if channel.motion:
            image[m + 72] = 1             # motion detection: every day, 00:00-23:59
            image[m + 80:m + 84] = bytes([0, 0, 23, 59])
            image[m + 144:m + 208] = b"\x01" * 64   # every zone
            image[m + 208:m + 210] = (15).to_bytes(2, "little")  # recording after motion, s
            image[m + 210:m + 212] = (10).to_bytes(2, "little")  # before it, s
            image[m + 212] = 4            # sensitivity
    if accounts:
        image[187] = len(accounts)
        for i, account in enumerate(accounts):
            image[188 + 18 * i:188 + 18 * i + len(account.user)] = account.user.encode()
            image[620 + 18 * i:620 + 18 * i + len(account.password)] = account.password.encode()
            image[1052 + 32 * i:1052 + 32 * i + 32] = bytes(account.channels is None or c + 1 in account.channels
                                                            for c in range(32))
            image[1820 + i] = 1 if account.steer else 0
        image[1872:1875] = b"\1\1\1"      # logins on for the RTSP, web and station servers
    with open(os.path.join(folder, "Halcyonwatch.tmp"), "wb") as f:
        f.write(image)
    return ports


def files_of(record_folder, channel):
    folder = os.path.join(record_folder, f"CH{channel:02d}")
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, name) for name in os.listdir(folder))


def recorded_channels(record_folder, channels, begun=False):
    """How many of the first `channels` channels have a recording with something in it (`begun`: a
    recording at all, as the stream harnesses time their runs from)."""
    return sum(1 for ch in range(1, channels + 1)
               if any(begun or os.path.getsize(f) > 0 for f in files_of(record_folder, ch)))


def event_log(folder):
    """The texts of a station's event log, oldest first (each record: type, channel, time, length,
    the text)."""
    texts = []
    for name in ("Halcyonwatch.002", "Halcyonwatch.001"):
        try:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
        except OSError:
            continue
        at = 0
        while at + 7 <= len(data):
            length = data[at + 6]
            texts.append(data[at + 7:at + 7 + length].split(b"\0")[0].decode("utf-8", "replace"))
            at += 7 + length
    return texts


class Station:
    """The built station in `scratch`/station (drive C:, its settings, station.log), with its runtime
    folder `scratch`/run, under a private X server of `screen` size; on `cpus` (and the X server
    on `xvfb_cpus`) when given. `environment`: more variables for it. Write its settings into
    `folder` before start()."""

    def __init__(self, binary, scratch, screen=GUI_SIZES[1], cpus=None, xvfb_cpus=None, environment=None):
        self.binary = os.path.abspath(binary)
        if not os.access(self.binary, os.X_OK):
            raise SystemExit(f"no station at {self.binary}")
        self.scratch = scratch
        self.folder = os.path.join(scratch, "station")
        self.runtime = os.path.join(scratch, "run")
        self.record = os.path.join(self.folder, "Rec")
        os.makedirs(self.folder)
        os.makedirs(self.runtime, mode=0o700)
        self.screen, self.cpus, self.xvfb_cpus = screen, cpus, xvfb_cpus
        self.environment = environment or {}
        self.process = self.xvfb = None

    def start(self):
        """Starts its X server, then the station; `env` is the station's environment (for players shown
        on its X server)."""
        display = self.start_xvfb()
        self.env = dict(os.environ, QT_QPA_PLATFORM="xcb", DISPLAY=display, XDG_RUNTIME_DIR=self.runtime,
                        HALCYONWATCH_DRIVES="C=" + self.folder, HALCYONWATCH_HEARTBEAT_PORT=str(free_port()),
                        **self.environment)
        self.process = start(["env", "--default-signal=INT", self.binary], os.path.join(self.folder, "station.log"),
                             self.cpus, cwd=self.folder, env=self.env)
        return self

    def start_xvfb(self):
        """The program tests' private X server, which picks its display and answers before it names
        it; the display's name."""
        number = os.path.join(self.scratch, "display")
        width, height = self.screen
        self.xvfb = subprocess.Popen(pinned(self.xvfb_cpus, ["sh", "-c", 'exec "$0" "$1" 3>"$2"', XVFB,
                                                             f"{width}x{height}", number]),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        display = ""
        for _ in range(1500):
            if self.xvfb.poll() is not None:
                break
            with open(number, "a+") as f:
                f.seek(0)
                display = f.readline().strip()
            if display:
                return ":" + display
            time.sleep(0.1)
        raise SystemExit("Xvfb did not start")

    def xvfb_pid(self):
        """The X server's own process (the script's one child while it serves)."""
        with open(f"/proc/{self.xvfb.pid}/task/{self.xvfb.pid}/children") as f:
            return int(f.read().split()[0])

    @property
    def pid(self):
        """The station's own process (env execs it)."""
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_recording(self, channels, seconds=120, begun=False):
        """Until `channels` channels record (see recorded_channels); whether they do. The station's
        end ends the harness."""
        ok = wait_for(lambda: recorded_channels(self.record, channels, begun) >= channels or not self.running(),
                      seconds)
        if not self.running():
            self.close()
            raise SystemExit(f"the station ended ({self.process.returncode}); see {self.folder}/station.log")
        if not ok:
            print(f"  only {recorded_channels(self.record, channels)} of {channels} channels record", file=sys.stderr)
        return ok

    def pause(self, seconds):
        """Stopped (SIGSTOP) for `seconds`, as a busy machine stops it, then let go."""
        os.killpg(self.process.pid, signal.SIGSTOP)
        time.sleep(seconds)
        os.killpg(self.process.pid, signal.SIGCONT)

    def stop(self, sig=signal.SIGINT, patience=60):
        """Ended by `sig` (SIGINT closes its files), killed after `patience` seconds; its exit code."""
        if self.process is not None:
            stop(self.process, sig, patience)
            return self.process.returncode
        return None

    def close(self):
        """Whatever ended the run, nothing it started stays behind (a station left running would
        keep its cameras streaming into later runs)."""
        if self.process is not None:
            stop(self.process, signal.SIGKILL)
        if self.xvfb is not None:
            stop(self.xvfb)

    def log(self):
        """The lines of its station.log that say something."""
        with open(os.path.join(self.folder, "station.log"), errors="replace") as f:
            return [line.rstrip() for line in f if line.strip()]
