#ifndef LOADBED_XDRIVE_XCBREPLY_H
#define LOADBED_XDRIVE_XCBREPLY_H

#include <cstdlib>
#include <memory>

namespace xdrive {

struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};

// xcb hands out replies, events and errors allocated with malloc().
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace xdrive

#endif // LOADBED_XDRIVE_XCBREPLY_H
