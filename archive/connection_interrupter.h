#pragma once
// Cuts off a database connection that a thread waits on, from another thread. A server
// gone silent (its processes stopped, a link dropped without a word) leaves libpq's read
// waiting for hours, and a cancel request goes unanswered as well: shutting the socket
// down makes that read return at once, the connection counts as lost, and the thread that
// owns it goes on to close it itself.
//
// The owning thread tells which socket its connection uses while it is open, and takes it
// back before the connection closes: the number is never shut down once the system may
// have handed it to another file.

#include <mutex>

namespace tavik::archive {

class ConnectionInterrupter {
public:
    // From the owning thread, once the connection is open. A connection attached after
    // interrupt is cut off at once.
    void attach(int socket);
    // From the owning thread, before it closes the connection.
    void detach();

    // From any thread: the owner's connection breaks, and any it opens later too. True
    // when a connection was open to break.
    bool interrupt();
    bool interrupted() const;

private:
    mutable std::mutex mutex_;
    int socket_ = -1;
    bool interrupted_ = false;
};

} // namespace tavik::archive
