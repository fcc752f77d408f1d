#include "programming/burn_command.h"

#include "link/await_reply.h"
#include "link/codes.h"
#include "link/command_output.h"
#include "link/diagnostics.h"
#include "monitor/device_command.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"
#include "programming/ram_load.h"
#include "programming/switch_vector.h"

namespace {

QString keys_text(const QList<int>& keys)
{
    QStringList parts;
    for (int key : keys)
        parts << QString::number(key);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

void send_each_byte(SerialLink& serg, const QByteArray& bytes)
{
    for (char byte : bytes)
        serg.write_byte(static_cast<std::uint8_t>(byte));
}

void burn_kirn(LinkState& link, const Timing& timing, CommandOutput& out)
{
    open_port(link, timing.settle_wait);
    out.set_progress(0);
    diagnostic(QStringLiteral("Работаем с портом ") + link.serport());
    const std::optional<QList<int>> keys = link.lock()->mas;
    if (!keys || keys->isEmpty()) {
        diagnostic(QStringLiteral("Нет ключей KIRN: ни один непустой файл не прошёл проверку KIRN"));
        release_port(link);
        return;
    }
    diagnostic(keys_text(*keys));
    SerialLink& serg = link.serg();
    serg.write_byte(codes::kirn_burn);
    await_reply(serg, codes::kirn_burn_ready, timing.reply_bound, [](std::optional<std::uint8_t> byte) {
        diagnostic(byte ? QString::number(*byte) : QStringLiteral("нет ответа"));
    });
    for (int key : *keys)
        serg.write_byte(static_cast<std::uint8_t>(key));
    serg.write_byte(codes::kirn_keys_end);
    link.lock()->progress_kirna = 100.0 / keys->size();
    return_port(link, ReturnForm::open);
}

void burn_olva(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content)
{
    open_port(link, timing.settle_wait);
    out.set_progress(0);
    // The monitor may have found a KIRN chip while the command waited for the port.
    if (file_content.isEmpty() || link.lock()->kirn_flag) {
        out.append_log(no_file_text());
        release_port(link);
        return;
    }
    const std::optional<QList<int>> keys = link.lock()->mas_olva;
    if (!keys) {
        diagnostic(QStringLiteral("Нет ключей OLVA: ни один файл не прошёл проверку OLVA"));
        release_port(link);
        return;
    }
    SerialLink& serg = link.serg();
    serg.write_byte(codes::olva_burn);
    await_reply(serg, codes::olva_burn_ready, timing.reply_bound);
    serg.write_byte(codes::switch_vector);
    await_reply(serg, codes::vector_ready, timing.reply_bound);
    send_each_byte(serg, switch_vector(*keys));
    out.set_progress(26);
    return_port(link, ReturnForm::open);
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
        run_with_port(link, timing, out, [&] { return_port(link, ReturnForm::closing); });
        return;
    }
    run_with_port(link, timing, out, [&] {
        if (kirn)
            burn_kirn(link, timing, out);
        else
            burn_olva(link, timing, out, file_content);
    });
}
