#ifndef LOADBED_DRIVE_X11_XCBREPLY_H
#define LOADBED_DRIVE_X11_XCBREPLY_H

#include <cstdlib>
#include <memory>

namespace drive::x11 {

struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};

// xcb hands out replies, events and errors allocated with malloc().
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace drive::x11

#endif // LOADBED_DRIVE_X11_XCBREPLY_H
