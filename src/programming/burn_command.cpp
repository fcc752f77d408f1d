// SPDX-License-Identifier: GPL-3.0-or-later
#include "programming/burn_command.h"

#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "protocol/burn.h"
#include "protocol/command_output.h"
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

PortReturn burn_kirn(HeldPort& port, CommandOutput& out)
{
    LinkState& link = port.link();
    const std::optional<QList<int>> keys = link.lock()->mas;
    const BurnStart start = kirn_burn_flow(port, port.context(), keys, [&] {
        if (link.lock()->kirn_flag)
            return true;
        out.append_log(kind_changed_text(true));
        return false;
    });
    if (start == BurnStart::refused)
        return PortReturn::release;
    link.lock()->progress_kirna = 100.0 / keys->size();
    return PortReturn::open;
}

PortReturn burn_olva(HeldPort& port, CommandOutput& out, const QString& file_content)
{
    LinkState& link = port.link();
    const std::optional<QList<int>> keys = link.lock()->mas_olva;
    const BurnStart start = olva_burn_flow(port, port.context(), keys, [&] {
        const bool kirn_now = link.lock()->kirn_flag;
        if (!file_content.isEmpty() && !kirn_now)
            return true;
        out.append_log(no_file_text());
        if (kirn_now)
            out.append_log(kind_changed_text(false));
        return false;
    });
    return start == BurnStart::sent ? PortReturn::open : PortReturn::release;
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
                   bool confirmed)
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
        return kirn ? burn_kirn(port, out) : burn_olva(port, out, file_content);
    });
}
