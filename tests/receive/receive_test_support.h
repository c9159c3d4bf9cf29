#pragma once
// Shared by the tests of the live sources: frames, message payloads, waiting on the
// event loop.

#include "base64_text.h"
#include "frame_builder.h"
#include "reception.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <string>

namespace tavik::testing {

// A frame whose bytes tell its number; it holds C0 and DB to exercise KISS escapes.
inline FrameBuilder numbered_frame(int n)
{
    return FrameBuilder().at(2, {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8), 0xC0, 0xDB});
}

inline int frame_number_of(const Reception& reception)
{
    return reception.frame.data()[1] | reception.frame.data()[2] << 8;
}

inline std::string frame_bytes(const FrameBuilder& builder)
{
    return std::string(reinterpret_cast<const char*>(builder.bytes().data()), builder.bytes().size());
}

// A message as a ground station publishes it.
inline std::string station_message(int n, const std::string& extra = {})
{
    return "{\"data\":\"" + base64(frame_bytes(numbered_frame(n))) + "\",\"rssi\":-" + std::to_string(100 + n % 20)
           + ",\"snr\":" + std::to_string(n % 10) + ".5,\"frequency_error\":" + std::to_string(-1000 - n)
           + ",\"crc_error\":false" + extra + "}";
}

// Runs the event loop until done() or the timeout; returns done().
template <class Done>
bool wait_for(Done&& done, int timeout_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

} // namespace tavik::testing
