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
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = -1;
}

void ConnectionInterrupter::interrupt()
{
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    // Not closed: the descriptor stays the owner's until it closes the connection.
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

bool ConnectionInterrupter::interrupted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interrupted_;
}

} // namespace tavik::archive
