// Our routine beside a peer library's on the same input: both timed in short batches taken in
// turns, so load from other programs falls on both alike. The ratio is the median of the ratios of
// neighbouring batches, which a burst of load on one batch cannot move.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

struct PeerTiming
{
    double oursMicros; // medians
    double peerMicros;
    double ratio;
    double Ratio() const { return ratio; }
};

// Microseconds per call of `run`, over a batch of `calls` calls.
template <typename F>
double MicrosPerCall(F& run, int calls)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        run();
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

// `rounds` batches of each, taking turns; each batch lasts about 5 ms.
template <typename A, typename B>
PeerTiming TimeInTurns(A ours, B peer, int rounds)
{
    ours();
    peer();
    auto batch = [](double micros) { return std::max(1, int(5000.0 / std::max(micros, 0.01))); };
    const int oursCalls = batch(MicrosPerCall(ours, 3));
    const int peerCalls = batch(MicrosPerCall(peer, 3));
    std::vector<double> a, b, ratios;
    for (int r = 0; r < rounds; ++r)
    {
        a.push_back(MicrosPerCall(ours, oursCalls));
        b.push_back(MicrosPerCall(peer, peerCalls));
        ratios.push_back(a.back() / b.back());
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    return {median(a), median(b), median(ratios)};
}

// Rounds from the first argument (default 41).
inline int RoundsFromArgs(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
    return rounds > 0 ? rounds : 41;
}

inline void PrintTimingHeader(const char* peer)
{
    std::printf("%-28s %10s %10s %8s\n", "case", "ours us", peer, "ratio");
}

inline void PrintTiming(const char* name, const PeerTiming& t)
{
    std::printf("%-28s %10.1f %10.1f %8.3f\n", name, t.oursMicros, t.peerMicros, t.Ratio());
    std::fflush(stdout);
}
