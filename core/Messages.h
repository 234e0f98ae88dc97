// Program message numbers. Window and thread messages share the range 1826-1954; a number may
// mean different things to different receivers, so some numbers carry two names.
#pragma once

#include "platform/WinTypes.h"

constexpr UINT UM_QUEUE_FRAME_READY = 1826;
constexpr UINT UM_CONNECT_STATION = 1844;
constexpr UINT UM_CONNECT_CAMERA = 1845;
constexpr UINT UM_DISCONNECT = 1848;
constexpr UINT UM_QUIT_THREAD = 1850;
constexpr UINT UM_MOTION_PREVIEW = 1852;
constexpr UINT UM_RENDER_FRAME = 1852;
constexpr UINT UM_TOGGLE_VIDEO_ONLY = 1854;
constexpr UINT UM_UPDATE_CLOCK = 1856;
constexpr UINT UM_TAKE_SNAPSHOT = 1859;
constexpr UINT UM_INTERVAL_SNAPSHOT = 1860;
constexpr UINT UM_ALARM_SNAPSHOT = 1861;
constexpr UINT UM_INTERVAL_TICK = 1861;
constexpr UINT UM_REFRESH_JPEG = 1862;
constexpr UINT UM_RELAYOUT = 1863;
constexpr UINT UM_SET_LAYOUT = 1864;
constexpr UINT UM_TRAY_NOTIFY = 1870;
constexpr UINT UM_PROCESS_FRAMES = 1873;
constexpr UINT UM_ENCODE_VIDEO = 1874;
constexpr UINT UM_ENCODE_AUDIO = 1875;
constexpr UINT UM_RECORD_SETTINGS_CHANGED = 1876;
constexpr UINT UM_CAPTURE_SIZE_CHANGED = 1877;
constexpr UINT UM_VIDEO_CODEC_CHANGED = 1878;
constexpr UINT UM_STREAM_HEADER = 1879;
constexpr UINT UM_AUDIO_FORMAT = 1880;
constexpr UINT UM_AUDIO_FORMAT_CHANGED = 1880;
constexpr UINT UM_DELETE_SENDER = 1881;
constexpr UINT UM_CLEAR_PANE = 1881;
constexpr UINT UM_DAY_SELECTED = 1882;
constexpr UINT UM_DISK_FULL_WARNING = 1883;
constexpr UINT UM_UPDATE_CONTROLS = 1884;
constexpr UINT UM_SAVE_SETTINGS = 1885;
constexpr UINT UM_ALARM_TICK = 1886;
constexpr UINT UM_MAIL_ALARM = 1887;
constexpr UINT UM_FTP_ALARM = 1888;
constexpr UINT UM_CAPTURE_NEXT_INPUT = 1891;
constexpr UINT UM_DDNS_TICK = 1892;
constexpr UINT UM_CAPTURE_FORMAT_ERROR = 1895;
constexpr UINT UM_CLOSE_REMOTE_ACCESS = 1896;
constexpr UINT UM_AUDIO_FORMAT_REPORT = 1897;
constexpr UINT UM_VIDEO_FORMAT_REPORT = 1898;
constexpr UINT UM_RTSP_SERVER_FAILED = 1900;
constexpr UINT UM_KEEPALIVE_TICK = 1901;
constexpr UINT UM_CHANNEL_STATUS = 1903;
constexpr UINT UM_CAMERA_COMMAND = 1904;
constexpr UINT UM_REMOTE_PTZ = 1904;
constexpr UINT UM_REOPEN_ENCODER = 1906;
constexpr UINT UM_SCAN_THREAD_DONE = 1909;
constexpr UINT UM_VIDEO_SIZE_CHANGED = 1924;
constexpr UINT UM_RECORD_FOLDER_CHANGED = 1925;
constexpr UINT UM_SETTINGS_IMPORTED = 1926;
constexpr UINT UM_PRESET_TOUR_STEP = 1927;
constexpr UINT UM_SHOW_FPS = 1928;
constexpr UINT UM_RUN_PROGRAM = 1929;
constexpr UINT UM_DDNS_UPDATE = 1930;
constexpr UINT UM_SHOW_EDITION_INFO = 1931;
constexpr UINT UM_BALLOON_CLOSED = 1936;
constexpr UINT UM_DAY_CHANGED = 1937;
constexpr UINT UM_ZOOM_IN = 1944;
constexpr UINT UM_ZOOM_OUT = 1945;
constexpr UINT UM_ZOOM_PAN = 1946;
constexpr UINT UM_ZOOM_RESET = 1947;
constexpr UINT UM_PANE_SWAP = 1949;
constexpr UINT UM_MINI_VIEW = 1954;
// A side panel asks the channel's thread for camera work and gets the answer as a message: the
// reply window's handle rides in lParam.
constexpr UINT UM_LOAD_PRESET_NAMES = 1955;   // to a channel; answered by UM_PRESET_NAMES_LOADED
constexpr UINT UM_PRESET_NAMES_LOADED = 1956; // wParam: channel index
constexpr UINT UM_SET_CAMERA_IMAGE = 1957;    // to a channel, wParam: param | value << 8
constexpr UINT UM_CAMERA_IMAGE_SET = 1958;    // wParam: channel index | param << 8 | value << 16, lParam: 1 done
// The recording drive worker has done a job: the main window takes its outcomes.
constexpr UINT UM_RECORD_DRIVE_DONE = 1970;
// A channel has a source now: the schedules are applied to it before its first picture, not at
// the next second's pass.
constexpr UINT UM_SOURCE_STARTED = 1971; // wParam: channel index
