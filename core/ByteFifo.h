// A byte stream from a camera receiver's socket thread (the one writer) to the parser thread that
// reads it (the one reader). Reads block until enough bytes have arrived; Close wakes both sides.
// Unread bytes are never overwritten: a writer that finds no room waits for the reader, at most
// a bounded time, and drops what it still could not place.
#pragma once

#include "platform/KernelObject.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <memory>

constexpr int32_t kByteFifoCapacity = 256000;
constexpr DWORD kByteFifoWriteWaitMs = 1000;

class CByteFifo
{
public:
    // `writeWaitMs`: how long one Write may wait for room in all.
    explicit CByteFifo(DWORD writeWaitMs = kByteFifoWriteWaitMs);
    ~CByteFifo();
    CByteFifo(const CByteFifo&) = delete;
    CByteFifo& operator=(const CByteFifo&) = delete;

    // Appends the bytes, waiting for the reader to make room when the FIFO is full. Returns 1
    // when every byte was placed. Returns 0 when `n` is not smaller than the capacity (nothing
    // placed), or when room did not come in time, the FIFO was closed or *stop became non-zero
    // while waiting: the bytes placed until then stay, the rest are dropped.
    int Write(const BYTE* data, int32_t n, const std::atomic<bool>* stop = nullptr);

    // Waits until `n` bytes are held and takes them: returns n. Returns -1 with `n` zero bytes in
    // the buffer once the FIFO is closed with fewer held, and at once for a request that could
    // never be met (n not smaller than the capacity).
    int32_t Read(BYTE* buffer, int32_t n);

    // Marks the end of the stream and wakes a waiting reader and writer. Bytes already held can
    // still be read.
    void Close();

private:
    int32_t Available(int32_t readPosition, int32_t writePosition) const;

    std::atomic<int> m_closed{0};
    std::unique_ptr<BYTE[]> m_data;
    int32_t m_capacity = 0;
    std::atomic<int32_t> m_readPosition{0};  // stored by the reader
    std::atomic<int32_t> m_writePosition{0}; // stored by the writer
    HANDLE m_dataEvent = nullptr; // auto-reset: bytes arrived or closed
    HANDLE m_roomEvent = nullptr; // auto-reset: bytes taken or closed
    DWORD m_writeWaitMs;
};
