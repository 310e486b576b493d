// The calling thread's message loop: what the host console and the tests run so that
// the driver's mailbox delivers what its worker handed over. On Windows the thread's
// window messages; natively the jobs posted to the thread's mailboxes.
#pragma once

#include <cstdint>

namespace nc {

// Processes the calling thread's messages for about the given time, then returns true.
// False at once when it met the message that tells the thread to quit (Windows): that
// one is posted again, so that the loop it belongs to still sees it.
bool PumpMessages(std::uint32_t milliseconds);

}  // namespace nc
