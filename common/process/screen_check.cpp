// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/process/screen_check.h"

namespace companys::platform {

// Only the part of QT_QPA_PLATFORM before the first colon counts, as options may follow it. With
// no platform named, either display variable is enough; a variable set to nothing counts as unset.
bool displayAvailable(const QProcessEnvironment& environment) {
    const QString platform =
        environment.value(QStringLiteral("QT_QPA_PLATFORM")).section(QLatin1Char(':'), 0, 0);
    const bool x11 = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    if (platform.isEmpty()) return x11 || wayland;
    if (platform == QStringLiteral("xcb")) return x11;
    if (platform.startsWith(QStringLiteral("wayland"))) return wayland;
    return true;
}

}  // namespace companys::platform
