"""The cameras the harnesses feed the station: the project's fake camera, and cameras that loop a
clip with ffmpeg."""
import os
import signal
import subprocess

from harness.processes import free_port, listening_ports, pinned, start, stop, wait_for
from harness.station import SOURCE

FAKE_CAMERA = os.path.join(SOURCE, "tests", "fixtures", "fake_camera.py")


class FakeCamera:
    """tests/fixtures/fake_camera.py on 127.0.0.1 with `options`, its messages into `log`; it ends
    when its stdin closes."""

    def __init__(self, options, log=None, cpus=None):
        with open(log or os.devnull, "ab") as messages:
            self.process = subprocess.Popen(pinned(cpus, ["python3", FAKE_CAMERA, *options]), stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=messages, start_new_session=True)
        line = self.process.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise SystemExit(f"the fake camera did not start: {line!r}")
        self.port = int(line.split()[1])

    def stop(self, sig=signal.SIGTERM, wait=30):
        if not self.process.stdin.closed:
            self.process.stdin.close()
        stop(self.process, sig, wait)


class ClipCameras:
    """`count` cameras looping `clip` at 25 pictures a second; each takes the next connection when its
    client goes, its messages in `folder`/cameraNN.log. MJPEG: ffmpeg serving the clip as
    multipart MJPEG over HTTP. H.264: ffmpeg serving it as MPEG-TS over HTTP, or, with `rtp`, the
    fake camera sending its records (RTP over HTTP, pictures of `size`)."""

    def __init__(self, count, clip, folder, cpus, h264=False, rtp=False, size=(1920, 1080)):
        self.folder = folder
        self.processes = []
        self.ports = []
        self.rtp = rtp
        self.path = "video.ts" if h264 else "videostream.cgi"
        for i in range(count):
            log = os.path.join(folder, f"camera{i:02d}.log")
            if rtp:
                camera = FakeCamera(["--rtp", clip, "--fps", "25", "--width", str(size[0]), "--height", str(size[1]),
                                     "--stream-seconds", "1000000"], log, cpus)
                self.ports.append(camera.port)
                self.processes.append(camera)
                continue
            port = free_port()
            serve = "-f mpegts" if h264 else "-f mpjpeg -content_type 'multipart/x-mixed-replace;boundary=ffmpeg'"
            loop = (f"while :; do ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i \"$0\" -c copy {serve} "
                    f"-listen 1 http://127.0.0.1:{port}/{self.path}; echo reconnect; sleep 0.2; done")
            self.ports.append(port)
            self.processes.append(start(["sh", "-c", loop, clip], log, cpus))

    def wait_listening(self, seconds=60):
        """Every camera listens (the clip opened), so that no client is refused at its start."""
        if not wait_for(lambda: set(self.ports) <= listening_ports(), seconds):
            raise SystemExit("the cameras do not listen")

    def ended_connections(self):
        """Connections the cameras' clients left so far (each ffmpeg camera's ends with a line in its
        log; the fake camera serves every connection)."""
        total = 0
        for i in range(len(self.ports)):
            with open(os.path.join(self.folder, f"camera{i:02d}.log")) as f:
                total += f.read().count("reconnect")
        return total

    def url(self, i):
        return f"http://127.0.0.1:{self.ports[i]}/{self.path}"

    def close(self):
        for process in self.processes:
            if isinstance(process, FakeCamera):
                process.stop(signal.SIGKILL)
            else:
                stop(process, signal.SIGKILL)
