// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/port_selection.h"

#include <QFileInfo>
#include <QHash>

#include "link/port_scan.h"

namespace {

QString state_name(const PortSurvey& s)
{
    if (s.placeholder)
        return QStringLiteral("placeholder");
    switch (s.verdict.state) {
    case PortState::usable:
        return QStringLiteral("usable");
    case PortState::permission_denied:
        return QStringLiteral("permission_denied");
    case PortState::busy:
        return QStringLiteral("busy");
    case PortState::vanished:
        return QStringLiteral("vanished");
    case PortState::unusable:
        return QStringLiteral("unusable");
    }
    return {};
}

// The device a port's name leads to, as the port's lock names it: a link
// under /dev/serial/by-id and the device itself are one programmer. A name
// that leads nowhere stands for itself.
QString device_of(const QString& port)
{
    const QString device = QFileInfo(port).canonicalFilePath();
    return device.isEmpty() ? port : device;
}

} // namespace

QList<PortSurvey> survey_candidate_ports()
{
    const SystemKind kind = current_system_kind();
    const QStringList files = kind == SystemKind::windows ? QStringList() : list_device_files();
    QList<PortSurvey> surveys;
    for (const QString& port : port_candidates(kind, files)) {
        PortSurvey survey;
        survey.verdict = probe_port_verdict(port);
        survey.placeholder = survey.verdict.state != PortState::usable && is_placeholder_port(port);
        surveys << survey;
    }
    return surveys;
}

QString survey_line(const PortSurvey& s, int port_width)
{
    const QString port = s.verdict.port.leftJustified(port_width) + QStringLiteral("  ");
    if (s.placeholder)
        return port + QStringLiteral("placeholder: no hardware behind the name");
    switch (s.verdict.state) {
    case PortState::usable:
        return port + QStringLiteral("usable");
    case PortState::permission_denied:
        return port + QStringLiteral("permission denied: ") + port_problem_text(s.verdict);
    case PortState::busy:
        return port + QStringLiteral("busy: ") + port_problem_text(s.verdict);
    case PortState::vanished:
        return port + QStringLiteral("vanished");
    case PortState::unusable:
        return port + QStringLiteral("unusable: ") + s.verdict.reason;
    }
    return port;
}

QJsonObject survey_json(const PortSurvey& s)
{
    QJsonObject o{{QStringLiteral("port"), s.verdict.port}, {QStringLiteral("state"), state_name(s)}};
    if (!s.verdict.reason.isEmpty())
        o.insert(QStringLiteral("reason"), s.verdict.reason);
    const QString problem = port_problem_text(s.verdict);
    if (!problem.isEmpty())
        o.insert(QStringLiteral("problem"), problem);
    return o;
}

PortChoice choose_ports(const QStringList& named, const std::function<QList<PortSurvey>()>& survey)
{
    PortChoice choice;
    if (!named.isEmpty()) {
        // One programmer named twice would give two lanes one port: the
        // second could never take it and would say it was lost for the whole run.
        QHash<QString, QString> named_as;
        for (const QString& port : named) {
            const QString device = device_of(port);
            const auto earlier = named_as.constFind(device);
            if (earlier != named_as.constEnd()) {
                choice.status = ExitStatus::bad_input;
                choice.errors << QStringLiteral("%1 and %2 are one programmer (both lead to %3): give each port once")
                                     .arg(*earlier, port, device);
                return choice;
            }
            named_as.insert(device, port);
        }
        choice.ports = named;
        return choice;
    }
    QStringList usable;
    QStringList candidates;
    QStringList problems;
    for (const PortSurvey& s : survey()) {
        if (s.placeholder)
            continue;
        candidates << s.verdict.port;
        if (s.verdict.state == PortState::usable)
            usable << s.verdict.port;
        else if (!port_problem_text(s.verdict).isEmpty())
            problems << port_problem_text(s.verdict);
    }
    if (usable.size() == 1) {
        choice.ports = usable;
        return choice;
    }
    if (usable.size() > 1) {
        choice.status = ExitStatus::bad_input;
        choice.errors << QStringLiteral("several usable ports: %1; name the programmer's with --port (repeat it to "
                                        "run on several)")
                             .arg(usable.join(QStringLiteral(", ")));
        return choice;
    }
    choice.status = ExitStatus::no_usable_port;
    choice.errors << (candidates.isEmpty()
                          ? QStringLiteral("no usable port: the port scan found no serial port")
                          : QStringLiteral("no usable port among %1").arg(candidates.join(QStringLiteral(", "))));
    choice.errors << problems;
    return choice;
}
