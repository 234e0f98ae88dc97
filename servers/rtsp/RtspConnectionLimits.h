// How many RTSP connections the server keeps: from one address and in all, whether still waiting
// for their first request or served, under the station's one rule for places a stranger can fill
// (core/AddressPlaces.h): when full, room is made from whoever holds the most. A served connection
// has a thread of its own and a playing one a pipeline with a few descriptors more; the bounds keep
// the station's threads and descriptors for its cameras, recordings and other servers.
#pragma once

#include "core/AddressPlaces.h"

#include <cstdint>
#include <memory>
#include <string>

// A viewer showing every one of the 16 live names from one computer, and a few more.
constexpr int kRtspConnectionsPerAddress = 20;
// Twice the 32 live slots: every slot played, and as many connections asking or playing files.
constexpr int kRtspConnections = 64;
// A connection's first request must have arrived whole this long after its accept.
constexpr int kRtspFirstRequestMs = 10000;
// A served connection must have logged in (with the login on) or set up a session (with it off)
// this long after its first request, whatever else it asks meanwhile.
constexpr int kRtspProveMs = 10000;
// Requests a connection is answered before it has logged in (with the login on) or set up a
// session (with it off); then it is closed.
constexpr int kRtspUnprovenRequests = 8;
// Of those, the first few are answered at once (a player needs two or three), each later one only
// this long after it was asked: a stranger drawing answers as fast as they come, and reconnecting
// when closed, would otherwise cost a connection's setup and eight answers per place every moment.
constexpr int kRtspPromptUnprovenReplies = 3;
constexpr int kRtspUnprovenPaceMs = 2000;
// The connections of one address that have not proven themselves share one pace of answers, the
// gate's refusals included: every connection an address may hold gets its prompt answers at once,
// then the address gets one answer per pace. A stranger closed after each answer and reconnecting
// at once would otherwise draw an answer per connect, thousands a second. An answer later than a
// stranger may stay unproven is not waited for: the gate closes such a connection unanswered, a
// served one is answered then and closed. A connection that logs in gives back what it spent.
constexpr int kRtspUnprovenAnswersPerAddress = kRtspPromptUnprovenReplies * kRtspConnectionsPerAddress;
// Threads of ended connections kept for new ones (a quarter of the connections).
constexpr int kRtspKeptThreads = kRtspConnections / 4;
// A connection that has proven itself and has no session now is closed when it has asked nothing
// but OPTIONS or GET_PARAMETER this long.
constexpr int kRtspIdleMs = 30000;

// The time limits in force (tests shorten them).
int RtspFirstRequestLimitMs();
int RtspProveLimitMs();
int RtspIdleLimitMs();
void SetRtspTimeLimitsMs(int firstRequestMs, int idleMs, int proveMs = kRtspProveMs);
int RtspUnprovenPaceMs();
void SetRtspUnprovenPaceMs(int paceMs);

// The running server's connection places; null while no server runs.
std::shared_ptr<CAddressPlaces> GetRtspConnectionPlaces();
void SetRtspConnectionPlaces(std::shared_ptr<CAddressPlaces> places);
// The running server's pace of answers to unproven connections, per address (none while no server
// runs): every such answer, the gate's refusals included, is reserved here. The milliseconds until
// the answer is due (0: now), or -1 when that is later than a stranger may stay unproven.
void SetRtspAnswerPace(bool running);
int64_t ReserveUnprovenAnswer(const std::string& ip);
// A connection that has proven itself gives back the answers it drew.
void GiveUnprovenAnswersBack(const std::string& ip, int answers);
// Connections the running server refused or closed to make room, and those it holds now (tests,
// benchmarks); 0 while no server runs.
uint64_t GetRtspRefusedConnections();
int GetRtspOpenConnections();
