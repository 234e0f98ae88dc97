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
// Returns the soft limit the process has now.
unsigned RaiseDescriptorLimit(unsigned wanted = kStationDescriptors);

// How many of `wanted` places a server may hold when the process may hold only `limit`
// descriptors: all of them at the station's budget or above, the same share of them below it,
// so strangers filling a server's places on a machine with a low hard limit leave descriptors
// for the cameras and recordings (at least one place).
int FitToDescriptorLimit(int wanted, unsigned limit);
