// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/burn_command.h"

#include "monitor/chip_work_watch.h"
#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "protocol/burn.h"
#include "protocol/command_output.h"
#include "protocol/failure_account.h"
#include "protocol/operator_texts.h"

namespace {

const QString command_name = QStringLiteral("Прожечь");

// The chip on the programmer may have been swapped while the operator
// answered the question: its keys would then go to a chip of the other kind.
QString kind_changed_text(bool kirn_chosen)
{
    return kirn_chosen ? QStringLiteral("Прожиг отменён: на программаторе теперь микросхема OLVA, а прожигались "
                                        "ключи KIRN; загрузите файл ключей и повторите")
                       : QStringLiteral("Прожиг отменён: на программаторе теперь микросхема KIRN, а прожигалась "
                                        "конфигурация OLVA; загрузите файл ключей и повторите");
}

// What the watch hears of one confirmed burn: the moment before its first
// byte, and why it ended when the programmer did not get it whole. Without a
// watch the burn runs as it always has.
class WatchedBurn {
public:
    WatchedBurn(ChipWorkWatch* watch, BurnKind kind, const QString& port, CommandOutput& out)
        : watch_(watch), kind_(kind), port_(port), out_(out)
    {
    }

    BeforeFirstByte before_first_byte()
    {
        if (!watch_)
            return nullptr;
        return [this] {
            begun_ = watch_->burn_starting(kind_, port_, out_);
            held_back_ = !begun_;
            return begun_;
        };
    }
    // The check of the chip's kind refused the burn.
    void kind_changed() { refusal_ = WorkEnd::wrong_kind; }
    // The flow sent nothing: the kind's check, or no key list; a burn the
    // watch held back is the watch's own to account for.
    void refused()
    {
        if (watch_ && !held_back_)
            watch_->burn_not_begun(kind_, port_, refusal_, out_);
    }
    void failed(FailureKind kind)
    {
        if (!watch_)
            return;
        if (begun_)
            watch_->burn_cut_short(work_end_of(kind), out_);
        else
            watch_->burn_not_begun(kind_, port_, work_end_of(kind), out_);
    }

private:
    ChipWorkWatch* const watch_;
    const BurnKind kind_;
    const QString port_;
    CommandOutput& out_;
    bool begun_ = false;
    bool held_back_ = false;
    WorkEnd refusal_ = WorkEnd::no_keys;
};

PortReturn burn_kirn(HeldPort& port, CommandOutput& out, WatchedBurn& watched)
{
    LinkState& link = port.link();
    const std::optional<QList<int>> keys = link.lock()->mas;
    const BurnStart start = kirn_burn_flow(
        port, port.context(), keys,
        [&] {
            if (link.lock()->kirn_flag)
                return true;
            out.append_log(kind_changed_text(true));
            watched.kind_changed();
            return false;
        },
        watched.before_first_byte());
    if (start == BurnStart::refused) {
        watched.refused();
        return PortReturn::release;
    }
    link.lock()->progress_kirna = 100.0 / keys->size();
    return PortReturn::open;
}

PortReturn burn_olva(HeldPort& port, CommandOutput& out, const QString& file_content, WatchedBurn& watched)
{
    LinkState& link = port.link();
    const std::optional<QList<int>> keys = link.lock()->mas_olva;
    const BurnStart start = olva_burn_flow(
        port, port.context(), keys,
        [&] {
            const bool kirn_now = link.lock()->kirn_flag;
            if (!file_content.isEmpty() && !kirn_now)
                return true;
            out.append_log(no_file_text());
            if (kirn_now) {
                out.append_log(kind_changed_text(false));
                watched.kind_changed();
            }
            return false;
        },
        watched.before_first_byte());
    if (start == BurnStart::refused) {
        watched.refused();
        return PortReturn::release;
    }
    return PortReturn::open;
}

} // namespace

bool burn_may_ask(LinkState& link, CommandOutput& out, const QString& file_content, bool& kirn)
{
    if (file_content.isEmpty()) {
        out.append_log(no_file_text());
        return false;
    }
    kirn = link.lock()->kirn_flag;
    return true;
}

void burn_chip(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content,
               const std::function<bool()>& confirm)
{
    bool kirn = false;
    if (burn_may_ask(link, out, file_content, kirn))
        burn_answered(link, timing, out, file_content, kirn, confirm());
}

void burn_answered(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content, bool kirn,
                   bool confirmed, ChipWorkWatch* watch)
{
    if (!confirmed) {
        // Declined: the monitor still gets a freshly opened connection, as
        // after any command; with no connection yet there is nothing to close.
        if (!link.serg().was_ever_opened())
            return;
        run_device_command(link, timing, out, command_name, [](HeldPort&) { return PortReturn::closing; });
        return;
    }
    run_device_command(link, timing, out, command_name, [&](HeldPort& port) {
        WatchedBurn watched(watch, kirn ? BurnKind::kirn : BurnKind::olva, port.port_name(), out);
        try {
            return kirn ? burn_kirn(port, out, watched) : burn_olva(port, out, file_content, watched);
        } catch (...) {
            watched.failed(account_for_current_failure().kind);
            throw;
        }
    });
}
