/*
 * Keeps one process-wide message notifier, made on first use to print each message to stderr;
 * set_message_notifier swaps it out and notify_user calls it.
 */
#include "step_failure.h"

#include <iostream>
#include <utility>

namespace tavik {

namespace {
Message_Notifier& notifier()
{
    static Message_Notifier installed = [](std::string_view message) {
        std::cerr << message << '\n';
    };
    return installed;
}
} // namespace

Message_Notifier set_message_notifier(Message_Notifier next)
{
    return std::exchange(notifier(), std::move(next));
}

void notify_user(std::string_view message)
{
    // An empty notifier installed through set_message_notifier silences messages rather than
    // making the call throw std::bad_function_call.
    if (notifier())
        notifier()(message);
}

} // namespace tavik
