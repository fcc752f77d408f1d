#pragma once

#include <QMetaType>

// The actions whose availability the monitor decides.
enum class DeviceAction { prog, versia, burn, prin2_5V, prin0V };
Q_DECLARE_METATYPE(DeviceAction)
