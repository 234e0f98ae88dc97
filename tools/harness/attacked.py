"""The station the attack harnesses start: looping ffmpeg MJPEG cameras on 127.0.0.1, every channel
recorded and encoded as H.264 (which its RTSP server serves), the single-pane layout, accounts and
the login on for all three servers."""
import os

from harness.cameras import ClipCameras
from harness.clips import make_mjpeg_clip
from harness.station import GUI_SIZES, MJPEG_CAMERA, Channel, Station, write_settings


def start_station(binary, cameras, work, accounts, cpus="0-7"):
    """The station in `work` with `cameras` cameras and `accounts` (station.Account), started once
    every channel records: (the Station, its servers' ports)."""
    station = Station(binary, work, GUI_SIZES[1], cpus, cpus)
    station.cameras = ClipCameras(cameras, make_mjpeg_clip(os.path.join(work, "clip.avi")), work, cpus)
    try:
        station.cameras.wait_listening()
        ports = write_settings(station.folder, [Channel(port, MJPEG_CAMERA, encoding=1, container=0, motion=True)
                                                for port in station.cameras.ports], accounts=accounts)
        station.start()
        station.wait_recording(cameras)
    except BaseException:
        stop_station(station)
        raise
    return station, ports


def stop_station(station):
    station.stop()
    station.close()
    station.cameras.close()
