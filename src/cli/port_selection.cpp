// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/port_selection.h"

#include "link/port_scan.h"

namespace {

QString state_name(const PortSurvey& s)
{
    // placeholder is checked before the verdict, so a placeholder name shows that state whatever
    // its verdict says.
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
    // A state outside the listed cases gives an empty name.
    return {};
}

} // namespace

QString survey_line(const PortSurvey& s, int port_width)
{
    // The port is padded to port_width, then two spaces; with width 12, "ttyUSB0" becomes 7
    // characters, 5 spaces and then 2 more.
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
    // reason and problem are added only when non-empty, so a usable port's object usually has just
    // port and state.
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
    // Named ports are taken as given, without a survey. The only check is that no two names lead
    // to one device, which is bad_input.
    if (!named.isEmpty()) {
        if (const std::optional<NamedTwice> twice = one_programmer_named_twice(named)) {
            choice.status = ExitStatus::bad_input;
            choice.errors << QStringLiteral("%1 and %2 are one programmer (both lead to %3): give each port once")
                                 .arg(twice->first, twice->second, twice->device);
            return choice;
        }
        choice.ports = named;
        return choice;
    }
    QStringList usable;
    QStringList candidates;
    QStringList problems;
    // Placeholders are skipped entirely and are not even candidates. A problem text is collected
    // only from a candidate that is not usable and has one.
    for (const PortSurvey& s : survey()) {
        if (s.placeholder)
            continue;
        candidates << s.verdict.port;
        if (s.verdict.state == PortState::usable)
            usable << s.verdict.port;
        else if (!port_problem_text(s.verdict).isEmpty())
            problems << port_problem_text(s.verdict);
    }
    // Exactly one usable port is chosen even when other candidates have problems.
    if (usable.size() == 1) {
        choice.ports = usable;
        return choice;
    }
    // Several usable ports are not guessed among; the run stops with bad_input and lists them.
    if (usable.size() > 1) {
        choice.status = ExitStatus::bad_input;
        choice.errors << QStringLiteral("several usable ports: %1; name the programmer's with --port (repeat it to "
                                        "run on several)")
                             .arg(usable.join(QStringLiteral(", ")));
        return choice;
    }
    choice.status = ExitStatus::no_usable_port;
    // The message tells a scan that found no serial port apart from ports that were found but none
    // usable. The fixable problems follow on their own lines.
    choice.errors << (candidates.isEmpty()
                          ? QStringLiteral("no usable port: the port scan found no serial port")
                          : QStringLiteral("no usable port among %1").arg(candidates.join(QStringLiteral(", "))));
    choice.errors << problems;
    return choice;
}
