#pragma once
// A failure that the caller may skip: the step is abandoned and the caller goes on
// with its next one. Anything else that is thrown is a real bug and propagates.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavik {

class Step_Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs one step; a Step_Failure abandons only that step. Returns false when it failed.
template <class Step>
bool skip_on_failure(Step&& step)
{
    try {
        step();
        return true;
    } catch (const Step_Failure&) {
        return false;
    }
}

// Where the decoder's one user-visible message goes (the window shows it as an
// information message box titled with the application's name).
using Message_Notifier = std::function<void(std::string_view message)>;

// Installs a notifier and returns the previous one. The default writes to stderr.
Message_Notifier set_message_notifier(Message_Notifier notifier);
void notify_user(std::string_view message);

} // namespace tavik
