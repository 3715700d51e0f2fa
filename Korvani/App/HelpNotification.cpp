/*
 * Hands out one heap object that no exit-time destructor ever touches.
 */
#include "App/HelpNotification.h"

namespace korvani {

HelpNotification& HelpNotification::instance() {
    static HelpNotification* notification = new HelpNotification();
    return *notification;
}

}  // namespace korvani
