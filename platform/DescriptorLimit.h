// The descriptors the process may hold (RLIMIT_NOFILE). The usual soft limit of 1,024 is far
// below what the station's servers hold at their bounds, so each server raises it as it starts.
#pragma once

// What the station holds at its bounds, with room to spare: the web server's 4,096 connections and
// 128 stream slots (64 streaming, 64 ending), the station-protocol server's 960 sessions, the RTSP
// server's 64 connections with the pipelines of its 32 live slots (a few descriptors each), 32
// cameras (a stream and a command connection each, RTP's pair of ports), their recordings, mail,
// FTP and DNS, the window system, the event log and the threads' wake-ups: about 5,800.
constexpr unsigned kStationDescriptors = 8192;

// Raises the soft limit to `wanted`, or to the hard limit when that is lower; never lowers it.
void RaiseDescriptorLimit(unsigned wanted = kStationDescriptors);
