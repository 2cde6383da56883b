/*
 * Builds a click from three virtual steps, stopping at the first failure.
 */
#include "desktopdriver.h"

namespace drive {

DesktopDriver::~DesktopDriver() = default;

bool DesktopDriver::click(QPoint position)
{
    return pointerMotion(position) && pointerPress() && pointerRelease();
}

} // namespace drive
