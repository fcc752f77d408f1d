#include "programming/burn_command.h"

#include "link/command_output.h"
#include "monitor/device_command.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"
#include "programming/burn_exchange.h"
#include "programming/ram_load.h"
#include "programming/switch_vector.h"

namespace {

const QString command_name = QStringLiteral("Прожечь");

QString keys_text(const QList<int>& keys)
{
    QStringList parts;
    for (int key : keys)
        parts << QString::number(key);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// The chip on the programmer may have been swapped while the operator
// answered the question: its keys would then go to a chip of the other kind.
QString kind_changed_text(bool kirn_chosen)
{
    return kirn_chosen ? QStringLiteral("Прожиг отменён: на программаторе теперь микросхема OLVA, а прожигались "
                                        "ключи KIRN; загрузите файл ключей и повторите")
                       : QStringLiteral("Прожиг отменён: на программаторе теперь микросхема KIRN, а прожигалась "
                                        "конфигурация OLVA; загрузите файл ключей и повторите");
}

PortReturn burn_kirn(HeldPort& port, const Timing& timing, CommandOutput& out)
{
    LinkState& link = port.link();
    SerialLink& serg = port.open_connection();
    out.set_progress(0);
    out.diagnostic(QStringLiteral("Работаем с портом ") + link.serport());
    if (!link.lock()->kirn_flag) {
        out.append_log(kind_changed_text(true));
        return PortReturn::release;
    }
    const std::optional<QList<int>> keys = link.lock()->mas;
    if (!keys || keys->isEmpty()) {
        out.diagnostic(QStringLiteral("Нет ключей KIRN: ни один непустой файл не прошёл проверку KIRN"));
        out.append_log(no_key_list_text(command_name, QStringLiteral("KIRN")));
        return PortReturn::release;
    }
    out.diagnostic(keys_text(*keys));
    burn_kirn_exchange(serg, *keys, timing.reply_bound, [&out](std::optional<std::uint8_t> byte) {
        out.diagnostic(byte ? QString::number(*byte) : QStringLiteral("нет ответа"));
    });
    link.lock()->progress_kirna = 100.0 / keys->size();
    return PortReturn::open;
}

PortReturn burn_olva(HeldPort& port, const Timing& timing, CommandOutput& out, const QString& file_content)
{
    LinkState& link = port.link();
    SerialLink& serg = port.open_connection();
    out.set_progress(0);
    const bool kirn_now = link.lock()->kirn_flag;
    if (file_content.isEmpty() || kirn_now) {
        out.append_log(no_file_text());
        if (kirn_now)
            out.append_log(kind_changed_text(false));
        return PortReturn::release;
    }
    const std::optional<QList<int>> keys = link.lock()->mas_olva;
    if (!keys) {
        out.diagnostic(QStringLiteral("Нет ключей OLVA: ни один файл не прошёл проверку OLVA"));
        out.append_log(no_key_list_text(command_name, QStringLiteral("OLVA")));
        return PortReturn::release;
    }
    burn_olva_exchange(serg, switch_vector(*keys), timing.reply_bound);
    out.set_progress(26);
    return PortReturn::open;
}

} // namespace

void burn_chip(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content,
               const std::function<bool()>& confirm)
{
    if (file_content.isEmpty()) {
        out.append_log(no_file_text());
        return;
    }
    const bool kirn = link.lock()->kirn_flag;
    if (!confirm()) {
        // Declined: the monitor still gets a freshly opened connection, as
        // after any command; with no connection yet there is nothing to close.
        if (!link.serg().was_ever_opened())
            return;
        run_device_command(link, timing, out, command_name, [](HeldPort&) { return PortReturn::closing; });
        return;
    }
    run_device_command(link, timing, out, command_name, [&](HeldPort& port) {
        return kirn ? burn_kirn(port, timing, out) : burn_olva(port, timing, out, file_content);
    });
}
