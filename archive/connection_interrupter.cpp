/*
 * Keeps the attached socket and a flag that is never cleared under one mutex, so another thread
 * can shut that socket down.
 */
#include "connection_interrupter.h"

#include <sys/socket.h>

namespace tavik::archive {

void ConnectionInterrupter::attach(int socket)
{
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = socket;
    if (interrupted_ && socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

void ConnectionInterrupter::detach()
{
    // Holding the lock here means interrupt never shuts down a number after detach has returned.
    std::lock_guard<std::mutex> lock(mutex_);
    // -1 marks no socket, and interrupt then only sets the flag.
    socket_ = -1;
}

bool ConnectionInterrupter::interrupt()
{
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    if (socket_ < 0)
        return false;
    // Not closed: the descriptor stays the owner's until it closes the connection.
    ::shutdown(socket_, SHUT_RDWR);
    return true;
}

bool ConnectionInterrupter::interrupted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interrupted_;
}

} // namespace tavik::archive
