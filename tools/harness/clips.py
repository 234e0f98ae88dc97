"""The clips the cameras loop, and reading pictures back out of what the station wrote."""
import json
import os
import subprocess

from harness.processes import run

CLIP_FRAMES = 250
# H.264 parameter sets, SEI and access unit delimiters, left out where pictures are compared.
PICTURE_ONLY = ["-bsf:v", "filter_units=remove_types=6|7|8|9"]

# A picture's number in its clip, in BITS blocks of BLOCK pixels from BAND_X across the rows
# BAND_Y..BAND_Y+31 of a 320x240 picture (the first bit left, white = 1), which survive a transcoder.
BITS, BLOCK, BAND_X, BAND_Y, BAND_ROWS = 13, 22, 17, 96, 32
BAND_FILTER = (",format=yuv420p,geq=lum='if(between(Y,{y},{y2})*between(X,{x},{x2}),"
               "if(bitand(floor(N/pow(2,{top}-floor((X-{x})/{b}))),1),235,16),lum(X,Y))'"
               ":cb='cb(X,Y)':cr='cr(X,Y)'").format(y=BAND_Y, y2=BAND_Y + BAND_ROWS - 1, x=BAND_X,
                                                   x2=BAND_X + BITS * BLOCK - 1, top=BITS - 1, b=BLOCK)


def make_mjpeg_clip(path):
    """An AVI of CLIP_FRAMES different 640x480 JPEGs of testsrc2 at 25 a second."""
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=640x480:rate=25", "-frames:v", str(CLIP_FRAMES), "-c:v", "mjpeg", "-q:v", "5",
                    "-pix_fmt", "yuvj420p", path], check=True)
    return path


def clip_record(kind, payload):
    """One record of the fake camera's clip: its kind (b"V" a picture, b"A" sound, b"P" the next
    picture's display number), u32 little-endian length, the bytes."""
    return kind + len(payload).to_bytes(4, "little") + payload


def h264_units(video):
    """(position, size) of each access unit of a raw H.264 file, in order. JSON, since a frame with
    side data (x264's SEI) adds fields and lines to the CSV form."""
    out = run(["ffprobe", "-v", "error", "-show_entries", "packet=pos,size", "-of", "json", video]).stdout
    return [(int(p["pos"]), int(p["size"])) for p in json.loads(out)["packets"]]


def write_clip(path, records):
    with open(path, "wb") as f:
        f.write(b"".join(records))
    return path


def make_rtp_clip(folder, key_seconds, fps, bframes, filters=""):
    """One group of pictures of x264 (key_seconds at fps, 320x240 testsrc), looped by the camera: its
    records 'P' (the display number of the next picture) and 'V' (a picture as the encoder cut it).
    `filters`: more of the source's filter graph."""
    video = os.path.join(folder, "video.h264")
    frames = key_seconds * fps
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc=size=320x240:rate={fps}{filters}", "-frames:v", str(frames), "-c:v", "libx264", "-preset", "veryfast",
         "-g", str(frames), "-keyint_min", str(frames), "-sc_threshold", "0", "-bf", str(bframes),
         "-b-pyramid", "normal" if bframes else "none", "-pix_fmt", "yuv420p", "-f", "h264", video])
    with open(video, "rb") as f:
        data = f.read()
    units = h264_units(video)
    shown = [int(f["pkt_pos"]) for f in json.loads(run(["ffprobe", "-v", "error", "-show_entries", "frame=pkt_pos",
                                                         "-of", "json", video]).stdout)["frames"]]
    order = {pos: n for n, pos in enumerate(shown)}
    if sorted(order) != sorted(pos for pos, _ in units):
        raise SystemExit("ffprobe's pictures do not match its packets")
    if len(units) != frames:
        raise SystemExit(f"the clip has {len(units)} pictures, not {frames}")
    records = []
    for pos, size in units:
        records += [clip_record(b"P", order[pos].to_bytes(4, "little")), clip_record(b"V", data[pos:pos + size])]
    return write_clip(os.path.join(folder, "camera.rtpclip"), records)


def band_numbers(raw):
    """The numbers the blocks of each grey band picture (320 x BAND_ROWS) hold."""
    size = 320 * BAND_ROWS
    out = []
    middle = BLOCK // 2
    for at in range(0, len(raw) - size + 1, size):
        band = raw[at:at + size]
        number = 0
        for bit in range(BITS):
            x = BAND_X + bit * BLOCK + middle
            values = [band[(BAND_ROWS // 2 + dy) * 320 + x + dx] for dy in (-4, 0, 4) for dx in (-4, 0, 4)]
            number = number << 1 | (1 if sum(values) / len(values) > 128 else 0)
        out.append(number)
    return out


BAND_CROP = f"scale=320:240,crop=320:{BAND_ROWS}:0:{BAND_Y}"


def packets(path, bsf=()):
    """The seconds from the file's start and the MD5 of each packet of a file's video stream, in order."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-map", "0:v", "-c", "copy",
                          *bsf, "-f", "framemd5", "-"], capture_output=True, text=True).stdout
    base = 1.0
    result = []
    for line in out.splitlines():
        if line.startswith("#tb 0:"):
            num, den = line.split(":", 1)[1].strip().split("/")
            base = int(num) / int(den)
        elif line and not line.startswith("#"):
            fields = [f.strip() for f in line.split(",")]
            result.append((int(fields[2]) * base, fields[5]))
    return result

