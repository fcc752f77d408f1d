// SPDX-License-Identifier: GPL-3.0-or-later
#include "production/port_survey.h"

#include <QFileInfo>
#include <QHash>

#include "link/port_scan.h"

namespace {

// The device a port's name leads to, as the port's lock names it. A name
// that leads nowhere stands for itself.
QString device_of(const QString& port)
{
    // canonicalFilePath follows symlinks and returns an empty string when the path does not exist,
    // so a by-id link and its target both give the target's path.
    const QString device = QFileInfo(port).canonicalFilePath();
    return device.isEmpty() ? port : device;
}

} // namespace

QList<PortSurvey> survey_candidate_ports()
{
    const SystemKind kind = current_system_kind();
    // On Windows no device files are listed, and port_candidates gets an empty list.
    const QStringList files = kind == SystemKind::windows ? QStringList() : list_device_files();
    QList<PortSurvey> surveys;
    for (const QString& port : port_candidates(kind, files)) {
        PortSurvey survey;
        survey.verdict = probe_port_verdict(port);
        // Only a port whose probe found it unusable is marked as a placeholder.
        survey.placeholder = survey.verdict.state != PortState::usable && is_placeholder_port(port);
        surveys << survey;
    }
    return surveys;
}

std::optional<NamedTwice> one_programmer_named_twice(const QStringList& named)
{
    // Maps each device to the first name in `named` that led to it.
    QHash<QString, QString> named_as;
    for (const QString& port : named) {
        const QString device = device_of(port);
        const auto earlier = named_as.constFind(device);
        // For example, a by-id link to /dev/ttyUSB0 followed by /dev/ttyUSB0 itself gives {link,
        // /dev/ttyUSB0, /dev/ttyUSB0}.
        if (earlier != named_as.constEnd())
            return NamedTwice{*earlier, port, device};
        named_as.insert(device, port);
    }
    // An empty list, or names that all lead to different devices, gives nothing.
    return std::nullopt;
}
