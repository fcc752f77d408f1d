// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/autentificate.h"

#include <exception>
#include <utility>

#include "link/diagnostics.h"
#include "link/link_error.h"
#include "monitor/first_version.h"
#include "monitor/link_state.h"
#include "protocol/codes.h"
#include "protocol/identification.h"
#include "protocol/operator_texts.h"

namespace {
const QString identifying = QStringLiteral("Идентификация...");
const QString olva_label = QStringLiteral("VX-140 (OLVA)");
const QString kirn_label = QStringLiteral("VX-220 (KIRN)");

QString no_answer_text(const QString& port)
{
    return QStringLiteral("Программатор на порту %1 не отвечает").arg(port);
}

QString burn_lost_text(const LinkError& error)
{
    return QStringLiteral("Прожиг прерван: нет связи с программатором (%1)").arg(error.text());
}
} // namespace

namespace {
DiagnosticSink& diagnostics_or_standard_output(DiagnosticSink* given, std::unique_ptr<DiagnosticSink>& own)
{
    if (given)
        return *given;
    own = std::make_unique<StreamDiagnostics>(stdout);
    return *own;
}
} // namespace

autentificate::autentificate(LinkState& link, Timing timing, PortScan scan, DiagnosticSink* diagnostics,
                             QObject* parent)
    : QObject(parent), link_(link), timing_(timing), scan_(std::move(scan)),
      output_(*this, diagnostics_or_standard_output(diagnostics, own_diagnostics_)), context_{timing_, output_,
                                                                                              link.stop()}
{
}

autentificate::~autentificate() = default;

void autentificate::run()
{
    {
        auto f = link_.lock();
        f->com_en = false;
        f->state = true;
        f->read_coms = true;
        f->item_flag = false;
        f->kirn_flag = false;
        f->merkan_olva_iden = false;
        f->merkan_kirn_iden = false;
        f->opisanie_olva = false;
        f->opisanie_kirn = false;
        f->progress_olva = false;
        f->burn_handed_over = false;
        f->monitor_ended = false;
    }
    version_flag_ = true;
    com_flag_ = true;
    burn_progress_.reset();
    try {
        while (!link_.stop_requested() && pass() == PassEnd::next_pass) {
        }
    } catch (const StopRequested&) {
        // The program is closing; nothing to say.
    } catch (const std::exception& error) {
        diagnostic(QString::fromStdString(error.what()));
    }
    emit ended();
    // The last step under the lock: whoever joins this thread reads
    // monitor_ended under the same lock and so sees everything done here.
    auto f = link_.lock();
    f->com_en = false;
    f->monitor_ended = true;
}

autentificate::PassEnd autentificate::pass()
{
    report_ram_load_completion();
    if (link_.lock()->read_coms)
        scan_ports();
    if (!link_.lock()->com_en) {
        link_.sleep_unless_stopped(timing_.rescan_interval);
        return PassEnd::next_pass;
    }
    if (version_flag_) {
        switch (pass_version_gate()) {
        case GateEnd::monitor_ended:
            return PassEnd::monitor_ended;
        case GateEnd::retry_after_scan:
            link_.sleep_unless_stopped(timing_.rescan_interval);
            return PassEnd::next_pass;
        case GateEnd::passed:
            break;
        }
    }
    if (link_.stop_requested())
        return PassEnd::monitor_ended;
    if (!send_identification()) {
        link_.sleep_unless_stopped(timing_.rescan_interval);
        return PassEnd::next_pass;
    }
    read_phase();
    return PassEnd::next_pass;
}

void autentificate::report_ram_load_completion()
{
    if (!link_.lock()->progress_olva)
        return;
    for (int value = 0; value <= 100; ++value)
        emit progress(value);
    emit log_line(ram_load_completed_text());
    link_.lock()->progress_olva = false;
}

void autentificate::scan_ports()
{
    PortScanResult found;
    bool scanned = false;
    try {
        found = scan_();
        scanned = true;
    } catch (const std::exception& error) {
        diagnostic(QString::fromStdString(error.what()));
    }
    QStringList ports;
    bool ask = false;
    {
        auto f = link_.lock();
        if (scanned)
            f->com = found.usable;
        ports = f->com;
        f->state = true;
        if (ports.size() > 1) {
            ask = com_flag_;
            com_flag_ = false;
        }
    }
    if (ask)
        emit chose_com(ports);
    if (scanned)
        explain_port_problems(found);
    if (ports.isEmpty()) {
        set_device_actions(false);
        empty_labels();
        return;
    }
    // While searching the port counts as free, so a command may hold it now;
    // the selection, like the end of a pause, waits until it is given back.
    link_.wait_until(
        [&ports](LinkFields& f) {
            if (f.stop_requested)
                return true;
            if (f.held)
                return false;
            if (ports.size() == 1) {
                f.serport = ports.first();
                f.com_en = true;
            } else if (f.item_flag) {
                f.serport = f.item;
                f.com_en = true;
            }
            return true;
        },
        -1);
}

void autentificate::explain_port_problems(const PortScanResult& scan)
{
    // Said once per device and reason: the scan repeats every few hundred
    // milliseconds while nothing is found.
    if (!scan.usable.isEmpty())
        return;
    for (const PortVerdict& verdict : scan.problems) {
        const QString key = verdict.port + QLatin1Char('\n') + QString::number(static_cast<int>(verdict.state));
        if (announced_port_problems_.contains(key))
            continue;
        announced_port_problems_.insert(key);
        emit log_line(port_problem_text(verdict));
    }
}

autentificate::GateEnd autentificate::pass_version_gate()
{
    while (true) {
        if (link_.stop_requested())
            return GateEnd::monitor_ended;
        const QString port = link_.serport();
        const GateOutcome outcome = first_version(link_, context_);
        switch (outcome.verdict) {
        case GateVerdict::incomplete: {
            set_programming_actions(false);
            const QString silent = no_answer_text(port);
            if (!outcome.answered)
                show_status(silent);
            else if (shown_.status() == silent)
                show_status(QString());
            continue;
        }
        case GateVerdict::incompatible:
            set_programming_actions(false);
            show_status(identifying);
            // The connection is left open for the commands that still work
            // with an incompatible programmer: the version display and the update.
            try {
                open_settled(link_.serg(), port, timing_.port_read_timeout, context_);
            } catch (const LinkError& error) {
                diagnostic(error.text());
            }
            return GateEnd::monitor_ended;
        case GateVerdict::none: {
            if (link_.stop_requested())
                return GateEnd::monitor_ended;
            // No verdict is no pass. A connection that opened and then failed
            // is asked again in place, as after an incomplete report, lending
            // no port in between; a port that would not open is the search's
            // to find again.
            set_programming_actions(false);
            if (outcome.opened) {
                show_status(no_answer_text(port));
                continue;
            }
            auto f = link_.lock();
            f->com_en = false;
            f->read_coms = true;
            return GateEnd::retry_after_scan;
        }
        case GateVerdict::compatible:
            version_flag_ = false;
            last_gate_line_.clear();
            if (watch_ && outcome.report)
                watch_->programmer_read(port, *outcome.report);
            return GateEnd::passed;
        }
    }
}

bool autentificate::send_identification()
{
    bool open_first = false;
    std::uint8_t request = codes::identify;
    QString port;
    {
        auto f = link_.lock();
        // A burn handed over is followed from this request on, across chip
        // replies and pauses, until its completion byte, a silent read phase
        // or a lost link.
        if (std::exchange(f->burn_handed_over, false))
            following_burn_ = true;
        open_first = f->state;
        port = f->serport;
        request = identification_request(f->merkan_olva_iden, f->merkan_kirn_iden);
    }
    try {
        SerialLink& serg = link_.serg();
        if (open_first) {
            show_status(identifying);
            open_settled(serg, port, timing_.port_read_timeout, context_);
            send_identification_request(serg, request);
            link_.lock()->state = false;
        } else {
            send_identification_request(serg, request);
        }
        return true;
    } catch (const LinkError& error) {
        diagnostic(error.text());
        abandon_burn(burn_lost_text(error), WorkEnd::lost);
        auto f = link_.lock();
        f->com_en = false;
        f->read_coms = true;
        return false;
    }
}

void autentificate::abandon_burn(const QString& line, WorkEnd end)
{
    // A followed burn that ends without its completion byte is said aloud:
    // the bar alone cannot tell a failed burn from one still running.
    if (following_burn_) {
        emit log_line(line);
        if (watch_)
            watch_->followed_burn_ended(end);
    }
    following_burn_ = false;
}

void autentificate::read_phase()
{
    shown_.forget_progress();
    const auto lost = [&](const LinkError& error) {
        diagnostic(error.text());
        abandon_burn(burn_lost_text(error), WorkEnd::lost);
    };
    bool reading = true;
    while (reading) {
        std::optional<std::uint8_t> reply;
        try {
            reply =
                link_.serg().read([this](std::uint8_t byte) { return monitor_reply_meaning(byte, following_burn_); });
        } catch (const LinkError& error) {
            lost(error);
            return;
        }
        if (!reply) {
            abandon_burn(QStringLiteral("Прожиг не завершён: программатор не сообщил о его окончании"),
                         WorkEnd::not_completed);
            on_no_answer();
            return;
        }
        try {
            reading = dispatch(*reply);
        } catch (const LinkError& error) {
            // A drain or close on a port that has just vanished: the next
            // identification fails and leads back to a scan.
            lost(error);
            return;
        }
    }
}

bool autentificate::dispatch(std::uint8_t byte)
{
    switch (classify_reply(byte, following_burn_)) {
    case MonitorReply::olva_present:
        on_chip_present(ChipKind::olva);
        return false;
    case MonitorReply::kirn_present:
        on_chip_present(ChipKind::kirn);
        return false;
    case MonitorReply::olva_tick:
        show_progress(burn_progress_.olva_tick());
        link_.serg().drain();
        return true;
    case MonitorReply::olva_done:
        on_burn_complete(burn_completed_text(BurnKind::olva));
        return false;
    case MonitorReply::kirn_tick:
        show_progress(burn_progress_.kirn_tick(link_.lock()->progress_kirna));
        link_.serg().drain();
        return true;
    case MonitorReply::kirn_done:
        on_burn_complete(burn_completed_text(BurnKind::kirn));
        return false;
    case MonitorReply::unrecognised:
        set_device_actions(false);
        empty_labels();
        return true;
    }
    return true;
}

void autentificate::on_burn_complete(const QString& line)
{
    following_burn_ = false;
    show_progress(100);
    emit log_line(line);
    if (watch_)
        watch_->followed_burn_ended(WorkEnd::done);
    burn_progress_.reset();
    link_.serg().close();
    auto f = link_.lock();
    f->state = true;
    f->com_en = true;
}

void autentificate::on_chip_present(ChipKind kind)
{
    const bool kirn = kind == ChipKind::kirn;
    bool forced_same_kind = false;
    {
        auto f = link_.lock();
        forced_same_kind = kirn ? f->merkan_kirn_iden : f->merkan_olva_iden;
        f->kirn_flag = kirn;
        f->opisanie_olva = !kirn;
        f->opisanie_kirn = kirn;
    }
    // RAM load and PRIN exist for OLVA chips only; a board forced to this
    // kind leaves the version display as it was.
    set_action(DeviceAction::prog, !kirn);
    if (!forced_same_kind)
        set_action(DeviceAction::versia, true);
    set_action(DeviceAction::burn, true);
    set_action(DeviceAction::prin0V, !kirn);
    set_action(DeviceAction::prin2_5V, !kirn);
    show_status(QString());
    show_chip_label(kirn ? kirn_label : olva_label);
    link_.lock()->read_coms = false;
    pause(kirn ? timing_.pause_kirn : timing_.pause_olva);
}

void autentificate::on_no_answer()
{
    set_device_actions(false);
    empty_labels();
    pause(timing_.pause_no_answer);
    link_.serg().close();
}

void autentificate::pause(int ms)
{
    link_.lock()->com_en = false;
    link_.sleep_unless_stopped(ms);
    // The pause ends only once no command holds the port; the test and the
    // taking back are one step under the lock, so no command can slip in.
    link_.wait_until(
        [](LinkFields& f) {
            if (f.stop_requested)
                return true;
            if (f.held)
                return false;
            f.com_en = true;
            return true;
        },
        -1);
}

void autentificate::set_action(DeviceAction action, bool enabled)
{
    if (shown_.action_changes(action, enabled))
        emit action_enabled(static_cast<int>(action), enabled);
}

void autentificate::set_device_actions(bool enabled)
{
    set_action(DeviceAction::prog, enabled);
    set_action(DeviceAction::versia, enabled);
    set_action(DeviceAction::burn, enabled);
    set_action(DeviceAction::prin2_5V, enabled);
    set_action(DeviceAction::prin0V, enabled);
}

void autentificate::set_programming_actions(bool enabled)
{
    set_action(DeviceAction::prog, enabled);
    set_action(DeviceAction::burn, enabled);
    set_action(DeviceAction::prin2_5V, enabled);
    set_action(DeviceAction::prin0V, enabled);
}

void autentificate::show_status(const QString& text)
{
    if (shown_.status_changes(text, link_.lock()->status_clears))
        emit con_left_label(text);
}

void autentificate::show_chip_label(const QString& text)
{
    if (shown_.label_changes(text, link_.lock()->chip_label_overrides))
        emit con_right_label(text);
}

void autentificate::show_progress(int value)
{
    if (shown_.progress_changes(value))
        emit progress(value);
}

void autentificate::empty_labels()
{
    show_status(QString());
    show_chip_label(QString());
}

void autentificate::gate_log(const QString& line)
{
    // A gate that repeats would repeat its line with every attempt.
    if (line == last_gate_line_)
        return;
    last_gate_line_ = line;
    emit log_line(line);
}
