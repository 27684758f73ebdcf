// Whole writes to a file descriptor.
#pragma once

#include <cstddef>

namespace velmiro {

// Writes all `size` bytes of `data` to the blocking descriptor `fd`, going on
// after partial and interrupted (EINTR) writes. False on any other failure,
// with errno as the write left it; some bytes may have been written then.
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace velmiro
