#!/usr/bin/env python3
"""Captures the seed corpora in fuzz/corpus/ from real peers on 127.0.0.1.

Requests of curl, ffprobe and gst-launch-1.0; replies of ffmpeg's HTTP server and of the fake
camera (MJPEG, JPEG, RTP over HTTP, ASF, CGI pages, a Digest challenge); an SMTP exchange with
aiosmtpd; small media files made by ffmpeg. Seeds of harnesses that read leading control bytes
get them in front. Run from the repository root: fuzz/capture_seeds.py [OUT_DIR]
"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "corpus")
TMP = tempfile.mkdtemp(prefix="hw-seeds-")
LOOPBACK = "127.0.0.1"
# A host text of 230 characters, longer than a 256-byte line holds with the base address around it.
LONG_HOST = "cam-" + "a" * 222 + ".lan"


def save(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def save_request(name, head):
    """A client's request head: for the head parser and for the whole web server."""
    save("fuzz_http_request", name, head)
    save_web(name, head)


def save_web(name, head, login=True, piece=0):
    """A request for the whole web server, behind its byte of the login switch and piece size."""
    save("fuzz_web_server", name, bytes([piece << 1 | (1 if login else 0)]) + head)


def listener():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((LOOPBACK, 0))
    s.listen(4)
    s.settimeout(15)
    return s, s.getsockname()[1]


def read_head(conn, limit=16384):
    data = b""
    conn.settimeout(5)
    while b"\r\n\r\n" not in data and len(data) < limit:
        try:
            chunk = conn.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


def capture_request(command, reply=b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"):
    """The first request head a client sends to a server on a free port; {port} in command."""
    server, port = listener()
    got = {}

    def serve():
        try:
            conn, _ = server.accept()
            got["head"] = read_head(conn)
            conn.sendall(reply)
            conn.close()
        except OSError:
            pass

    t = threading.Thread(target=serve)
    t.start()
    try:
        subprocess.run([c.format(port=port) for c in command], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=8)
    except subprocess.TimeoutExpired:
        pass  # some clients retry after the refusal; the first head is what counts
    t.join(20)
    server.close()
    return got.get("head", b"")


RTSP_SDP = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=live\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            b"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;"
            b"sprop-parameter-sets=Z0LAHtkDxWhAAAADAEAAAAwDxYuS,aMuMsg==\r\na=control:stream=0\r\n")


def capture_rtsp_session(command, digest=False, seconds=6.0):
    """Everything a player sends on its RTSP connection: a small server answers OPTIONS, DESCRIBE
    (first with a Digest challenge when asked), SETUP, PLAY, GET_PARAMETER and TEARDOWN, and a few
    RTP packets interleaved, until the player leaves or the time is up; {port} in command."""
    server, port = listener()
    sent = bytearray()

    def reply(conn, cseq, status="200 OK", headers=b"", body=b""):
        head = b"RTSP/1.0 " + status.encode() + b"\r\nCSeq: " + cseq + b"\r\n" + headers
        if body:
            head += b"Content-Length: " + str(len(body)).encode() + b"\r\n"
        conn.sendall(head + b"\r\n" + body)

    def serve():
        try:
            conn, _ = server.accept()
        except OSError:
            return
        conn.settimeout(0.5)
        end = time.time() + seconds
        pending = b""
        challenged = False
        while time.time() < end:
            try:
                chunk = conn.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            sent.extend(chunk)
            pending += chunk
            while True:
                if pending.startswith(b"$") and len(pending) >= 4:
                    size = 4 + int.from_bytes(pending[2:4], "big")
                    if len(pending) < size:
                        break
                    pending = pending[size:]
                    continue
                at = pending.find(b"\r\n\r\n")
                if at < 0:
                    break
                head, pending = pending[:at + 4], pending[at + 4:]
                lines = head.split(b"\r\n")
                method = lines[0].split(b" ")[0]
                fields = {l.split(b":")[0].strip().lower(): l.partition(b":")[2].strip() for l in lines[1:] if b":" in l}
                length = int(fields.get(b"content-length", b"0") or 0)
                pending = pending[length:]
                cseq = fields.get(b"cseq", b"0")
                if method == b"DESCRIBE" and digest and not challenged:
                    challenged = True
                    reply(conn, cseq, "401 Unauthorized",
                          b'WWW-Authenticate: Digest realm="Brackmoore Software", nonce="0123456789abcdef"\r\n')
                elif method == b"DESCRIBE":
                    reply(conn, cseq, headers=b"Content-Type: application/sdp\r\nContent-Base: rtsp://127.0.0.1:%d/ch1/\r\n"
                          % port, body=RTSP_SDP)
                elif method == b"SETUP":
                    reply(conn, cseq, headers=b"Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 5a7b9c;timeout=45\r\n")
                elif method == b"PLAY":
                    reply(conn, cseq, headers=b"Session: 5a7b9c\r\nRange: npt=0-\r\n")
                    for seq in range(3):
                        rtp = b"\x80\x60" + seq.to_bytes(2, "big") + b"\x00" * 8 + b"\x09\x10"
                        conn.sendall(b"$\x00" + len(rtp).to_bytes(2, "big") + rtp)
                elif method == b"TEARDOWN":
                    reply(conn, cseq)
                    end = time.time() + 0.5
                else:
                    reply(conn, cseq, headers=b"Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n")
        conn.close()

    t = threading.Thread(target=serve)
    t.start()
    try:
        subprocess.run([c.format(port=port) for c in command], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=seconds + 2)
    except subprocess.TimeoutExpired:
        pass
    t.join(seconds + 5)
    server.close()
    return bytes(sent)


def rtsp_sessions():
    """Players' RTSP connections for the framing target: the stream in one piece, and cut."""
    sessions = {
        "ffprobe-tcp": capture_rtsp_session(["ffprobe", "-v", "quiet", "-rtsp_transport", "tcp",
                                             "rtsp://127.0.0.1:{port}/live.sdp"]),
        "ffmpeg-digest": capture_rtsp_session(["ffmpeg", "-v", "quiet", "-rtsp_transport", "tcp", "-i",
                                               "rtsp://alice:wonder@127.0.0.1:{port}/live.sdp?ch=2", "-t", "1",
                                               "-f", "null", "-"], digest=True),
        "rtspsrc-digest": capture_rtsp_session(["gst-launch-1.0", "-q", "rtspsrc",
                                                "location=rtsp://127.0.0.1:{port}/live.sdp", "user-id=alice",
                                                "user-pw=wonder", "protocols=tcp", "!", "fakesink"], digest=True),
    }
    for name, stream in sessions.items():
        save("fuzz_rtsp_framing", name, b"\x00" + stream)
        # In three pieces: the first head split near its end, the rest at a third.
        save("fuzz_rtsp_framing", name + "-split", b"\x02\x08\x50" + stream)
        # The same pieces to the running server (bit 4).
        save("fuzz_rtsp_framing", name + "-server", b"\x12\x08\x50" + stream)
    # Line ends a player may use instead of CR LF, a body, and an interleaved report before them.
    save("fuzz_rtsp_framing", "cr-lf-mix", b"\x03\x20\x60\xa0"
         b"OPTIONS * RTSP/1.0\rCSeq: 1\r\r"
         b"GET_PARAMETER rtsp://127.0.0.1/live.sdp RTSP/1.0\nCSeq: 2\nContent-Length: 9\n\nposition\n"
         b"$\x01\x00\x08\x80\xc9\x00\x01\x00\x00\x00\x01"
         b"TEARDOWN rtsp://127.0.0.1/live.sdp RTSP/1.0\r\nCSeq: 3\r\nSession: 5a7b9c\r\n\r\n")


def fetch(port, request, limit, seconds=3.0):
    """What a server answers to a raw request, up to limit bytes or seconds."""
    s = socket.create_connection((LOOPBACK, port), timeout=5)
    s.sendall(request)
    data = b""
    end = time.time() + seconds
    s.settimeout(0.5)
    while len(data) < limit and time.time() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    s.close()
    return data[:limit]


def tool(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def start_camera(*extra):
    jpeg = os.path.join(TMP, "frame.jpg")
    cam = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "fixtures", "fake_camera.py"),
                            "--jpeg", jpeg, "--stream-seconds", "2", *extra],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = cam.stdout.readline().split()
    return cam, int(line[1])


def stop(process):
    process.terminate()
    process.wait(10)


def main():
    # Media made by ffmpeg: a small camera picture, an H.264 clip, an ASF and a TS file.
    jpeg = os.path.join(TMP, "frame.jpg")
    tool("ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=1", "-frames:v", "1", "-q:v", "8", jpeg)
    h264 = os.path.join(TMP, "clip.h264")
    tool("ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "1", "-c:v", "libx264",
         "-pix_fmt", "yuv420p", "-profile:v", "baseline", "-g", "10", "-x264-params", "aud=1", "-f", "h264", h264)
    asf = os.path.join(TMP, "clip.asf")
    tool("ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi", "-i",
         "sine=sample_rate=8000", "-t", "1", "-c:v", "msmpeg4v3", "-c:a", "wmav2", "-b:a", "32k", asf)
    ts = os.path.join(TMP, "clip.ts")
    tool("ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-f", "lavfi", "-i",
         "sine=sample_rate=8000", "-t", "0.6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "baseline", "-c:a", "mp2",
         "-f", "mpegts", ts)
    with open(jpeg, "rb") as f:
        picture = f.read()
    save("fuzz_jpeg_decode", "ffmpeg-160x120.jpg", picture)
    with open(asf, "rb") as f:
        save("fuzz_demuxer", "ffmpeg-asf", b"\x00\xff" + f.read()[:24000])
    with open(ts, "rb") as f:
        save("fuzz_demuxer", "ffmpeg-ts", b"\x01\xff" + f.read()[:24000])
    with open(h264, "rb") as f:
        stream = f.read()
    # The H.264 stream as a decoder session's packets: one access unit per packet.
    units = [u for u in stream.split(b"\x00\x00\x00\x01\x09") if u]
    packets = b"".join(len(b"\x00\x00\x00\x01\x09" + u).to_bytes(2, "big") + b"\x00\x00\x00\x01\x09" + u
                       for u in units[:6])
    save("fuzz_decoder_session", "ffmpeg-h264", bytes([1, 0, 9, 7, 0]) + packets)
    # A key frame's units, and those of x264 with B-frames in a pyramid and of High profile, as a
    # recording reads them for the depth.
    save("fuzz_h264_reorder_depth", "ffmpeg-h264-baseline", b"\x00\x00\x00\x01\x09" + units[0])
    for name, options in (("pyramid", ["-bf", "3", "-b-pyramid", "normal"]), ("high", ["-pix_fmt", "yuv420p", "-profile:v", "high"])):
        one = os.path.join(TMP, name + ".h264")
        tool("ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-frames:v", "1", "-c:v", "libx264",
             *options, "-f", "h264", one)
        with open(one, "rb") as f:
            save("fuzz_h264_reorder_depth", "ffmpeg-h264-" + name, f.read()[:4096])

    # An RTP clip for the fake camera: the access units as video records.
    clip = os.path.join(TMP, "camera.rtpclip")
    with open(clip, "wb") as f:
        for u in units:
            unit = b"\x00\x00\x00\x01\x09" + u
            f.write(b"V" + len(unit).to_bytes(4, "little") + unit)

    # The clip as another station streams it: a stream header (H.264, 160x120, no sound), then each
    # access unit behind its frame word (video, one 33 ms tick, length, key mark, codec 1).
    header = bytes([0x56, 0x53, 0x4D, 0x58, 0xFF, 0xAB, 0x11, 0x22, 0x33, 1]) + (160).to_bytes(2, "little") + \
        (120).to_bytes(2, "little") + bytes(9)
    stream = (1 | len(header) << 5 | 1 << 23 | 1 << 24).to_bytes(4, "little") + header
    for i, u in enumerate(units):
        unit = b"\x00\x00\x00\x01\x09" + u
        stream += (1 | 1 << 1 | len(unit) << 5 | (1 << 23 if i % 10 == 0 else 0) | 1 << 24).to_bytes(4, "little") + unit
    save("fuzz_station_stream", "ffmpeg-h264", b"\x1b" + stream)
    # The header frame alone (its frame word, then the header), and the first access unit as an
    # H.264 frame the RTSP server cuts for a player (odd first byte, codec 1, reads of 1 KB).
    save("fuzz_stream_header", "ffmpeg-h264", stream[:4 + len(header)])
    save("fuzz_rtsp_stream", "ffmpeg-h264-frame", b"\x01\x00\x40" + b"\x00\x00\x00\x01\x09" + units[0])

    # Requests of real clients.
    head = capture_request(["curl", "-s", "-u", "admin:secret", "http://127.0.0.1:{port}/cgi-bin/view?channel=2"])
    save_request("curl-basic-auth", head)
    # The same arriving a few bytes at a time.
    save_web("curl-basic-auth-split", head, piece=5)
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"authorization: basic "):
            save("fuzz_basic_auth", "curl", line[len(b"authorization: basic "):])
            save("fuzz_base64_decode", "curl-credential", line[len(b"authorization: basic "):])
        if line.startswith(b"GET "):
            query = line.split(b" ")[1].partition(b"?")[2]
            save("fuzz_web_query", "curl-channel", query)
    save_request("ffprobe", capture_request(["ffprobe", "-v", "quiet", "http://127.0.0.1:{port}/live.asf"]))
    save_request("gst-souphttpsrc", capture_request(
        ["gst-launch-1.0", "-q", "souphttpsrc", "location=http://127.0.0.1:{port}/snapshot.jpg", "num-buffers=1",
         "!", "fakesink"]))
    save_request("ffprobe-rtsp", capture_request(
        ["ffprobe", "-v", "quiet", "-rw_timeout", "2000000", "rtsp://127.0.0.1:{port}/ch1"],
        reply=b"RTSP/1.0 404 Not Found\r\nCSeq: 1\r\n\r\n"))
    # The web server's own pages, as the browser and players ask for them.
    for name, url in [("curl-index", "/index.html"), ("curl-jpeg", "/video.jpg?ch=1"),
                      ("curl-ptz", "/ptz.cgi?ch=1&move=left"), ("curl-config", "/config.xml"),
                      ("curl-smil", "/qtviewer.smil?MenuNum=1&PageNum=1&Url=127.0.0.1"),
                      ("curl-smil-four", "/qtviewer.smil?MenuNum=4&PageNum=1&Url=127.0.0.1"),
                      ("curl-smil-long-host", "/qtviewer.smil?MenuNum=16&PageNum=1&Url=" + LONG_HOST)]:
        save_web(name, capture_request(["curl", "-s", "-u", "admin:secret", "http://127.0.0.1:{port}" + url]))
    # The SMIL query with a host text near the longest the reader takes: the page must keep its
    # base address and layout whole.
    save("fuzz_web_query", "smil-host-230", b"MenuNum=16&PageNum=1&Url=" + LONG_HOST.encode())
    save_web("curl-wrong-password", capture_request(
        ["curl", "-s", "-u", "admin:wrong", "http://127.0.0.1:{port}/index.html"]))
    save_web("curl-head", capture_request(["curl", "-s", "-I", "http://127.0.0.1:{port}/mobile.html"]))
    # The live streams as players ask for them: ffmpeg's FLV reader, and the Windows Media
    # handshake of ffmpeg's MMS-over-HTTP client (the header request, then the stream request
    # with the client id the header reply gave, written from the first).
    save_web("ffmpeg-flv", capture_request(["ffmpeg", "-v", "quiet", "-i", "http://127.0.0.1:{port}/video.flv?ch=1",
                                             "-f", "null", "-"]), login=False)
    save_web("curl-jpeg-login-off", capture_request(["curl", "-s", "http://127.0.0.1:{port}/video.jpg?ch=2"]),
             login=False)
    mms = capture_request(["ffmpeg", "-v", "quiet", "-i", "mmsh://127.0.0.1:{port}/video.asf?ch=2", "-f", "null", "-"])
    save_web("ffmpeg-mmsh-header", mms, login=False)
    if b"\r\n\r\n" in mms:
        stream = mms.replace(b"\r\n\r\n", b"\r\nPragma: client-id=3456789012\r\n\r\n", 1)
        save_web("ffmpeg-mmsh-stream", stream, login=False)

    # Replies of the fake camera.
    cam, port = start_camera("--rtp", clip, "--fps", "10")
    try:
        mjpeg = fetch(port, b"GET /videostream.cgi HTTP/1.1\r\nHost: cam\r\n\r\n", 60000)
        save("fuzz_http_reply", "fake-camera-mjpeg", b"\x07" + mjpeg)
        single = fetch(port, b"GET /snapshot.cgi HTTP/1.1\r\nHost: cam\r\n\r\n", 60000)
        save("fuzz_http_reply", "fake-camera-snapshot", b"\xaa" + single)
        rtp = fetch(port, b"GET /livestream/11 HTTP/1.1\r\nHost: cam\r\n\r\n", 60000)
        save("fuzz_rtp_over_http", "fake-camera-h264", b"\x40" + rtp)
        params = fetch(port, b"GET /get_camera_params.cgi HTTP/1.1\r\nHost: cam\r\n\r\n", 8192)
        save("fuzz_camera_reply", "fake-camera-params", params)
        hi = fetch(port, b"GET /cgi-bin/hi3510/param.cgi?cmd=getimageattr HTTP/1.1\r\nHost: cam\r\n\r\n", 8192)
        save("fuzz_camera_reply", "fake-camera-hi3510", hi)
    finally:
        stop(cam)
    # A camera that sends empty units (a start code alone) behind and between its pictures.
    cam, port = start_camera("--rtp", clip, "--fps", "10", "--empty-units")
    try:
        rtp = fetch(port, b"GET /livestream/11 HTTP/1.1\r\nHost: cam\r\n\r\n", 60000)
        save("fuzz_rtp_over_http", "fake-camera-h264-empty-units", b"\x40" + rtp)
    finally:
        stop(cam)
    cam, port = start_camera("--auth", "digest", "--password", "secret")
    try:
        challenge = fetch(port, b"GET /decoder_control.cgi?command=4 HTTP/1.1\r\nHost: cam\r\n\r\n", 8192)
        for line in challenge.split(b"\r\n"):
            if line.lower().startswith(b"www-authenticate:"):
                save("fuzz_camera_reply", "fake-camera-digest", line.partition(b":")[2].strip())
    finally:
        stop(cam)
    cam, port = start_camera("--chunked")
    try:
        chunked = fetch(port, b"GET /videostream.cgi HTTP/1.1\r\nHost: cam\r\n\r\n", 60000)
        save("fuzz_http_reply", "fake-camera-mjpeg-chunked", b"\x63" + chunked)
    finally:
        stop(cam)

    # ffmpeg's own HTTP server sending MJPEG as multipart.
    server, port = listener()
    server.close()
    ff = subprocess.Popen(["ffmpeg", "-v", "quiet", "-re", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t",
                           "3", "-c:v", "mjpeg", "-q:v", "10", "-f", "mpjpeg", "-listen", "1",
                           f"http://127.0.0.1:{port}/cam.mjpg"])
    try:
        for _ in range(100):
            try:
                data = fetch(port, b"GET /cam.mjpg HTTP/1.1\r\nHost: cam\r\n\r\n", 40000, seconds=2)
                save("fuzz_http_reply", "ffmpeg-mpjpeg", b"\x13" + data)
                break
            except OSError:
                time.sleep(0.2)
    finally:
        ff.kill()
        ff.wait()

    # An SMTP exchange with aiosmtpd: each reply as the client holds it.
    server, port = listener()
    server.close()
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable  # Debian's aiosmtpd
    smtpd = subprocess.Popen([python, "-m", "aiosmtpd", "-n", "-l", f"127.0.0.1:{port}"], stdout=subprocess.DEVNULL)
    try:
        for _ in range(50):
            try:
                s = socket.create_connection((LOOPBACK, port), timeout=5)
                break
            except OSError:
                time.sleep(0.1)
        replies = [s.recv(8191)]
        for command in [b"EHLO station\r\n", b"MAIL FROM:<station@example.com>\r\n", b"RCPT TO:<guard@example.com>\r\n",
                        b"DATA\r\n", b"Subject: alarm\r\n\r\nmotion\r\n.\r\n", b"AUTH LOGIN\r\n", b"QUIT\r\n"]:
            s.sendall(command)
            time.sleep(0.2)
            replies.append(s.recv(8191))
        s.close()
        for i, reply in enumerate(replies):
            save("fuzz_smtp_reply", f"aiosmtpd-{i}", reply)
        # The whole dialogue as the mail client sends it (no AUTH), replies cut at NUL; the
        # leading byte asks for a login, which this server does not offer without TLS.
        dialogue = b"\0".join(replies[:5] + replies[5:6] + replies[7:8])
        save("fuzz_smtp_session", "aiosmtpd-mail", b"\x00" + dialogue)
        save("fuzz_smtp_session", "aiosmtpd-mail-login", b"\x01" + dialogue)
    finally:
        stop(smtpd)

    rtsp_sessions()
    own_seeds()
    unknown_method_seeds()
    place_seeds()
    nonce_seeds()
    http_dialect_seeds(jpeg)


def http_dialect_seeds(jpeg):
    """Replies of the fake camera as HTTP lets a camera answer: interim replies first, long heads,
    folded challenges, chunk-size lines ended by LF (in streams and snapshots), padded pictures,
    sound parts, a last picture without its delimiter."""
    if not os.path.exists(jpeg):
        tool("ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=1", "-frames:v", "1", "-q:v", "8", jpeg)
    stream = b"GET /videostream.cgi HTTP/1.1\r\nHost: cam\r\n\r\n"
    for name, lead, options in [
        ("fake-camera-mjpeg-interim", b"\x07", ["--interim", "--bare-lf"]),
        ("fake-camera-mjpeg-long-head-chunked", b"\x00", ["--head-size", "2000", "--chunked"]),
        ("fake-camera-mjpeg-chunked-bare-lf", b"\x05", ["--chunked", "--bare-lf"]),
        ("fake-camera-mjpeg-padded", b"\x00", ["--pad-pictures", "100", "--length-error", "40"]),
        ("fake-camera-mjpeg-sound-parts", b"\x0b", ["--sound-parts", "--length-mode", "missing"]),
        ("fake-camera-mjpeg-no-closing-delimiter", b"\x00", ["--no-closing-delimiter", "--count", "3",
                                                              "--length-error", "500"]),
    ]:
        cam, port = start_camera("--fps", "10", *options)
        try:
            save("fuzz_http_reply", name, lead + fetch(port, stream, 60000))
        finally:
            stop(cam)
    # Two chunked snapshots on one connection, as the station asks for them one after the other.
    snapshot = b"GET /snapshot.cgi HTTP/1.1\r\nHost: cam\r\n\r\n"
    for name, lead, options in [
        ("fake-camera-snapshot-chunked", b"\x80", ["--chunked"]),
        ("fake-camera-snapshot-chunked-bare-lf", b"\x85", ["--chunked", "--bare-lf"]),
    ]:
        cam, port = start_camera("--fps", "10", "--keep-open", "--count", "2", "--number-pictures", *options)
        try:
            save("fuzz_http_reply", name, lead + fetch(port, snapshot * 2, 60000))
        finally:
            stop(cam)
    cam, port = start_camera("--interim", "--fold-challenge", "--auth", "digest", "--password", "secret")
    try:
        save("fuzz_camera_reply", "fake-camera-digest-interim-folded",
             fetch(port, b"GET /decoder_control.cgi?command=4 HTTP/1.1\r\nHost: cam\r\n\r\n", 8192))
        save("fuzz_http_reply", "fake-camera-digest-interim-folded", b"\x00" + fetch(port, stream, 8192))
    finally:
        stop(cam)
    save("fuzz_ddns_reply", "update-good-after-continue",
         b"http/1.1 100 continue\r\n\r\nhttp/1.1 200 ok\r\ncontent-length: 18\r\n\r\ngood 203.0.113.7")
    save("fuzz_rtp_over_http", "interim-then-sdp",
         b"\x40HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/sdp\r\n\r\n"
         b"v=0\r\nm=video 96 H264/90000/320/240\r\n\r\n")


def unknown_method_seeds():
    """Heads of methods nobody knows to the running RTSP server, pipelined and in pieces: from a
    connection that has not logged in (one answer and the close), and from one that has (each
    answered, the connection going on)."""
    def head(method, cseq):
        return method + b" rtsp://127.0.0.1/ch/1 RTSP/1.0\r\nCSeq: " + str(cseq).encode() + b"\r\n\r\n"
    mixed = head(b"FOO", 1) + head(b"OPTIONS", 2) + head(b"BAR", 3) + head(b"OPTIONS", 4)
    save("fuzz_rtsp_framing", "unknown-method-first-server", b"\x12\x30\x90" + mixed)
    save("fuzz_rtsp_framing", "unknown-method-first-logged-in", b"\x32\x30\x90" + mixed)
    only = head(b"GET_STATE", 3) + head(b"FOO", 4) + head(b"PING", 5)
    save("fuzz_rtsp_framing", "unknown-methods-logged-in", b"\x31\x40" + only)
    save("fuzz_rtsp_framing", "options-then-unknown-server", b"\x11\x60" + head(b"OPTIONS", 1) + only)
    # Logged in, each head cut after its first 10 bytes: the second head's first piece is as long
    # as the first's, and must not read as the peer's end.
    alike = b"FOO * RTSP/1.0\r\nCSeq: 1\r\n\r\nBAR * RTSP/1.0\r\nCSeq: 2\r\n\r\nBAZ * RTSP/1.0\r\nCSeq: 3\r\n\r\n"
    save("fuzz_rtsp_framing", "unknown-methods-logged-in-cut-alike", b"\x32\x20\x75" + alike)


def place_seeds():
    """Arrivals and departures for the place rule: steps of (op, a, b); op % 8: 0-2 a newcomer of
    address a % 8 worth b (bit 7 of op: may displace its own up to b >> 4), 3 a new worth, 4-5 a
    departure, 6 a login giving a taking back, 7 time passing."""
    guest, viewer, owner = 6, 8, 72  # streams in use: no right, one right, every right
    # A ranked table (4 per holder, 8 in all): two guests fill it, the owner comes, a viewer comes.
    steps = [(0, 0, guest)] * 4 + [(0, 1, guest)] * 4 + [(0, 7, owner)] * 3 + [(0, 2, viewer)] * 2
    steps += [(4, 0, 0), (4, 1, 0), (0, 0, guest), (3, 8, owner), (0, 7, owner)]
    save("fuzz_address_places", "ranked-guests-then-owner",
         bytes([3, 7, 1]) + b"".join(bytes(s) for s in steps))
    # The door (2 per address, 4 in all), taking rationed at 2 a burst, one per 100 ms: four
    # addresses fill it, a fifth takes until refused, time passes, a login gives a taking back.
    steps = [(0, a, 0) for a in range(4)] + [(0, 4, 1)] * 4 + [(7, 100, 0), (0, 4, 1), (6, 4, 0), (6, 5, 0)]
    steps += [(4, 0, 0), (4, 1, 0), (0, 5, 0), (0x80, 4, 0x20), (0x80, 4, 0x30)]
    save("fuzz_address_places", "door-taking-rationed",
         bytes([1, 3, 2 << 1]) + b"".join(bytes(s) for s in steps))


def nonce_seeds():
    """Challenges and logins for the RTSP nonces: steps of (op, a, b, c); op % 8: 0-1 a challenge
    to address a % 4, 2-3 a login with nonce a by connection b % 8 (from address b % 4) for account
    (b >> 3) % 3 (bit 7 of op: altered, bit 6: cut), 4 a connection's end, 5 time passing, 6 a
    flood of logins by account a from address b, 7 a new key."""
    ops = [(0, 1, 0, 0), (2, 0, 1, 0), (2, 0, 5, 0), (2, 0, 9, 0), (4, 1, 0, 0), (2, 0, 1, 0), (0x82, 1, 1, 0x35)]
    save("fuzz_rtsp_nonces", "taken-spent-altered", b"".join(bytes(o) for o in ops))
    # The owner's challenge at one address, a guest's at another; the guest floods past its
    # record's room from its address; the owner's and the guest's own nonces are then tried.
    ops = [(0, 2, 0, 0), (0, 3, 0, 0), (0, 3, 0, 0), (6, 1, 3, 135), (2, 0, 2, 0), (2, 1, 11, 0), (2, 2, 3, 0)]
    save("fuzz_rtsp_nonces", "guest-flood-owner-fresh", b"".join(bytes(o) for o in ops))
    # The guest's own challenge at another address, older than its flood: still good there.
    ops = [(0, 2, 0, 0), (6, 1, 3, 135), (2, 0, 10, 0)]
    save("fuzz_rtsp_nonces", "guest-flood-own-other-address", b"".join(bytes(o) for o in ops))
    # A nonce used just before its 30 s are over, another just after.
    wait = [(5, 255, 255, 63)] * 7
    ops = [(0, 0, 0, 0)] + wait + [(2, 0, 0, 0), (0, 1, 0, 0)] + wait + [(5, 255, 255, 16), (2, 1, 1, 0)]
    save("fuzz_rtsp_nonces", "used-near-its-time", b"".join(bytes(o) for o in ops))


def message(command, payload=b""):
    """A station-protocol message: "VSMX", session value, length (payload + 1), command, payload."""
    return b"VSMX\x00\x00\x00\x00" + (len(payload) + 1).to_bytes(2, "little") + bytes([command]) + payload


def own_seeds():
    """Seeds written from the station's own files and protocol rather than captured."""
    with open(os.path.join(ROOT, "lang", "strings.txt"), "rb") as f:
        save("fuzz_lang_strings", "strings", f.read())
    with open(os.path.join(ROOT, "lang", "menus.txt"), "rb") as f:
        save("fuzz_lang_files", "menus", b"\x00\x82" + f.read())
    with open(os.path.join(ROOT, "lang", "dialogs.txt"), "rb") as f:
        save("fuzz_lang_files", "dialogs", b"\x01\x00" + f.read())
    # A client's login, start and PTZ commands (login switch on, reads of 13 bytes), and a serving
    # station's replies with the first stream bytes after them.
    login = message(32, b"\x05pilot\x02pw")
    save("fuzz_h264_server_session", "login-start-ptz",
         b"\x8c" + login + message(44, b"\x00") + message(64, b"\x01\x05") + message(64, b"\x00\x00"))
    save("fuzz_h264_server_session", "refused-login", b"\x80" + message(32, b"\x05pilot\x05wrong"))
    # A start without the magic after a login, then a right one: neither may be answered.
    save("fuzz_h264_server_session", "start-without-magic",
         b"\x8c" + login + b"XSMX" + message(44, b"\x02")[4:] + message(44, b"\x02"))
    # Streams of the live channels: H.264 with the login switch on, MPEG-4 with it off.
    save("fuzz_h264_server_session", "start-live-h264",
         b"\x8c" + login + message(44, b"\x02") + message(64, b"\x01\x05"))
    save("fuzz_h264_server_session", "start-live-mpeg4-login-off",
         b"\x00" + message(32, b"\x06viewer\x03pw2") + message(44, b"\x03"))
    save("fuzz_h264_session", "login-ok-started",
         b"\x07" + message(34, b"\x04\x00\x00\x00\x00\x00") + message(46, b"\x00") + b"\x00" * 16)
    # Stream names as players ask for them (even first byte): a live channel by query, the
    # canonical path with its control part, a file of the RTSP folder.
    for name, text in (("live-query", b"/live.sdp?ch=3"), ("canonical", b"/ch/1/stream=0"), ("file", b"/clip.mp3")):
        save("fuzz_rtsp_stream", name, b"\x00" + text)
    # H.264 frames with an empty unit (a start code with nothing behind it), alone and after a
    # unit, cut for reads of 4 KB: neither may end the player's stream.
    save("fuzz_rtsp_stream", "empty-unit-alone", b"\x01\x10\xff" + b"\x00\x00\x00\x01")
    save("fuzz_rtsp_stream", "empty-unit-trailing",
         b"\x01\x10\xff" + b"\x00\x00\x00\x01\x65\x11\x22\x33" + b"\x00\x00\x00\x01")
    # LAN search replies as the two camera families send them: the 88-byte MJPEG reply (MAC text
    # at 23, address, mask, gateway at 57, HTTP port at 85) and the HD camera's text reply.
    mo = bytearray(88)
    mo[0:5] = b"MO_I\x01"
    mo[23:35] = b"0012aBcDeF09"
    mo[57:69] = bytes([192, 168, 1, 5, 255, 255, 255, 0, 192, 168, 1, 1])
    mo[85:87] = (80).to_bytes(2, "big")
    save("fuzz_camera_discovery", "mjpeg-reply", bytes(mo))
    save("fuzz_camera_discovery", "hd-reply", b"HDS/1.0 200 OK\r\nMAC=00:1a:2B:3c:4D:5e\nHttp-Port=8080\r\n"
         b"Gateway=192.168.0.1\r\nMASK=255.255.255.0\r\nIP=192.168.0.77\r\n")
    # A dynamic-DNS check page and update replies as the client holds them (lower-cased).
    save("fuzz_ddns_reply", "check-page", b"http/1.1 200 ok\r\ncontent-type: text/html\r\n\r\n<html><head><title>"
         b"current ip check</title></head><body>current ip address: 127.0.0.1</body></html>")
    save("fuzz_ddns_reply", "update-good", b"http/1.1 200 ok\r\ncontent-length: 18\r\n\r\ngood 203.0.113.7")
    save("fuzz_ddns_reply", "update-nochg", b"http/1.1 200 ok\r\n\r\nnochg 203.0.113.7")
    # The same through the HTTPS exchange: check (0) or update (1), then the record size.
    save("fuzz_ddns_exchange", "check-page", b"\x00\x04HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><head>"
         b"<title>Current IP Check</title></head><body>Current IP Address: 127.0.0.1</body></html>")
    save("fuzz_ddns_exchange", "update-good", b"\x01\x08HTTP/1.1 200 OK\r\nContent-Length: 18\r\n\r\ngood 203.0.113.7")
    save("fuzz_ddns_exchange", "update-nochg", b"\x01\x01HTTP/1.1 200 OK\r\n\r\nnochg 203.0.113.7")
    # A mail server that offers AUTH LOGIN and takes the login.
    save("fuzz_smtp_session", "auth-login", b"\x01" + b"\0".join([
        b"220 mail.example.org ESMTP\r\n", b"250-mail.example.org\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n",
        b"334 VXNlcm5hbWU6\r\n", b"334 UGFzc3dvcmQ6\r\n", b"235 2.7.0 Authentication successful\r\n",
        b"250 OK\r\n", b"250 OK\r\n", b"354 go ahead\r\n", b"250 queued\r\n", b"221 bye\r\n"]))
    # The same over STARTTLS (the login goes only over TLS), and over TLS from the first byte.
    ehlo_tls = b"250-mail.example.org\r\n250-STARTTLS\r\n250 8BITMIME\r\n"
    login_rest = [b"250-mail.example.org\r\n250 AUTH LOGIN PLAIN\r\n", b"334 VXNlcm5hbWU6\r\n",
                  b"334 UGFzc3dvcmQ6\r\n", b"235 2.7.0 Authentication successful\r\n", b"250 OK\r\n",
                  b"250 OK\r\n", b"354 go ahead\r\n", b"250 queued\r\n", b"221 bye\r\n"]
    save("fuzz_smtp_session", "starttls-login", b"\x01" + b"\0".join(
        [b"220 mail.example.org ESMTP\r\n", ehlo_tls, b"220 2.0.0 Ready to start TLS\r\n"] + login_rest))
    save("fuzz_smtp_session", "tls-login", b"\x03" + b"\0".join([b"220 mail.example.org ESMTP\r\n"] + login_rest))


if __name__ == "__main__":
    main()
