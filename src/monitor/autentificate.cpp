#include "monitor/autentificate.h"

#include <exception>

#include "link/codes.h"
#include "link/diagnostics.h"
#include "link/link_error.h"
#include "monitor/link_state.h"
#include "monitor/version_gate.h"

namespace {
const QString identifying = QStringLiteral("Идентификация...");
const QString olva_label = QStringLiteral("VX-140 (OLVA)");
const QString kirn_label = QStringLiteral("VX-220 (KIRN)");
} // namespace

autentificate::autentificate(LinkState& link, Timing timing, PortScan scan, QObject* parent)
    : QObject(parent), link_(link), timing_(timing), scan_(std::move(scan))
{
    qRegisterMetaType<DeviceAction>("DeviceAction");
}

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
        f->monitor_ended = false;
    }
    version_flag_ = true;
    com_flag_ = true;
    num_ = 0;
    try {
        while (!link_.stop_requested() && pass() == PassEnd::next_pass) {
        }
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
    if (version_flag_ && pass_version_gate() == PassEnd::monitor_ended)
        return PassEnd::monitor_ended;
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
    emit log_line(QStringLiteral("Микросхема OLVA запрограммирована в ОЗУ"));
    link_.lock()->progress_olva = false;
}

void autentificate::scan_ports()
{
    QStringList found;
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
            f->com = found;
        ports = f->com;
        f->state = true;
        if (ports.size() > 1) {
            ask = com_flag_;
            com_flag_ = false;
        }
    }
    if (ask)
        emit chose_com(ports);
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

autentificate::PassEnd autentificate::pass_version_gate()
{
    const auto log = [this](const QString& text) { emit log_line(text); };
    while (true) {
        if (link_.stop_requested())
            return PassEnd::monitor_ended;
        const GateVerdict verdict = first_version(link_, timing_, log);
        if (verdict == GateVerdict::incomplete) {
            set_programming_actions(false);
            continue;
        }
        if (verdict == GateVerdict::incompatible) {
            set_programming_actions(false);
            emit con_left_label(identifying);
            // The connection is left open for the commands that still work
            // with an incompatible programmer: the version display and the update.
            try {
                const QString port = link_.serport();
                link_.serg().open(port, link_baud_rate, timing_.port_read_timeout);
                link_.sleep_unless_stopped(timing_.settle_wait);
            } catch (const LinkError& error) {
                diagnostic(error.text());
            }
            return PassEnd::monitor_ended;
        }
        version_flag_ = false;
        return PassEnd::next_pass;
    }
}

bool autentificate::send_identification()
{
    bool open_first = false;
    std::uint8_t request = codes::identify;
    QString port;
    {
        auto f = link_.lock();
        open_first = f->state;
        port = f->serport;
        if (f->merkan_olva_iden)
            request = codes::identify_olva;
        else if (f->merkan_kirn_iden)
            request = codes::identify_kirn;
    }
    try {
        SerialLink& serg = link_.serg();
        if (open_first) {
            emit con_left_label(identifying);
            serg.open(port, link_baud_rate, timing_.port_read_timeout);
            if (!link_.sleep_unless_stopped(timing_.settle_wait))
                return false;
            serg.write_byte(request);
            link_.lock()->state = false;
        } else {
            serg.write_byte(request);
        }
        return true;
    } catch (const LinkError& error) {
        diagnostic(error.text());
        auto f = link_.lock();
        f->com_en = false;
        f->read_coms = true;
        return false;
    }
}

void autentificate::read_phase()
{
    bool reading = true;
    while (reading) {
        std::optional<std::uint8_t> reply;
        try {
            reply = link_.serg().read();
        } catch (const LinkError& error) {
            diagnostic(error.text());
            return;
        }
        if (link_.stop_requested())
            return;
        if (!reply) {
            on_no_answer();
            return;
        }
        try {
            reading = dispatch(*reply);
        } catch (const LinkError& error) {
            // A drain or close on a port that has just vanished: the next
            // identification fails and leads back to a scan.
            diagnostic(error.text());
            return;
        }
    }
}

bool autentificate::dispatch(std::uint8_t byte)
{
    switch (byte) {
    case codes::olva_present:
        on_chip_present(ChipKind::olva);
        return false;
    case codes::kirn_present:
        on_chip_present(ChipKind::kirn);
        return false;
    case codes::olva_tick:
        num_ += 2;
        emit progress(static_cast<int>(26 + num_));
        link_.serg().drain();
        return true;
    case codes::olva_done:
        emit progress(100);
        emit log_line(QStringLiteral("Микросхема OLVA запрограммирована в ПЗУ"));
        num_ = 0;
        link_.serg().close();
        {
            auto f = link_.lock();
            f->state = true;
            f->com_en = true;
        }
        return false;
    case codes::kirn_tick:
        emit progress(static_cast<int>(num_));
        num_ += link_.lock()->progress_kirna;
        link_.serg().drain();
        return true;
    case codes::kirn_done:
        emit progress(100);
        emit log_line(QStringLiteral("Микросхема KIRN запрограммирована"));
        link_.serg().close();
        num_ = 0;
        {
            auto f = link_.lock();
            f->state = true;
            f->com_en = true;
        }
        return false;
    default:
        set_device_actions(false);
        empty_labels();
        return true;
    }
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
    emit action_enabled(DeviceAction::prog, !kirn);
    if (!forced_same_kind)
        emit action_enabled(DeviceAction::versia, true);
    emit action_enabled(DeviceAction::burn, true);
    emit action_enabled(DeviceAction::prin0V, !kirn);
    emit action_enabled(DeviceAction::prin2_5V, !kirn);
    emit con_left_label(QString());
    emit con_right_label(kirn ? kirn_label : olva_label);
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

void autentificate::set_device_actions(bool enabled)
{
    emit action_enabled(DeviceAction::prog, enabled);
    emit action_enabled(DeviceAction::versia, enabled);
    emit action_enabled(DeviceAction::burn, enabled);
    emit action_enabled(DeviceAction::prin2_5V, enabled);
    emit action_enabled(DeviceAction::prin0V, enabled);
}

void autentificate::set_programming_actions(bool enabled)
{
    emit action_enabled(DeviceAction::prog, enabled);
    emit action_enabled(DeviceAction::burn, enabled);
    emit action_enabled(DeviceAction::prin2_5V, enabled);
    emit action_enabled(DeviceAction::prin0V, enabled);
}

void autentificate::empty_labels()
{
    emit con_left_label(QString());
    emit con_right_label(QString());
}
