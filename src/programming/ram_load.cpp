/*
 * Runs the "Прошить" RAM load for an OLVA chip. It refuses when there is no file text or the KIRN
 * flag is set. Otherwise, on the held port, it starts the load and then takes the stored OLVA key
 * list. A missing list ends the command with PortReturn::release. A list that is present becomes a
 * switch vector, which is sent; progress_olva is set and the port is closed.
 */
#include "programming/ram_load.h"

#include "link/command_output.h"
#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "programming/ram_load_exchange.h"
#include "programming/switch_vector.h"

QString no_file_text()
{
    return QStringLiteral("Не выбран файл для программирования");
}

void load_ram(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content)
{
    // Both refusals log the same no-file text, even when a file is chosen but the KIRN flag is
    // set.
    if (file_content.isEmpty() || link.lock()->kirn_flag) {
        out.append_log(no_file_text());
        return;
    }
    const QString command_name = QStringLiteral("Прошить");
    run_device_command(link, timing, out, command_name, [&](HeldPort& port) {
        SerialLink& serg = port.open_connection();
        out.set_progress(0);
        out.diagnostic(QStringLiteral("Работаем с портом ") + link.serport());
        start_ram_load(serg, timing.reply_bound);
        // start_ram_load has already written to the chip and had its reply when the key list is
        // looked at, so a missing list ends a load that has begun.
        const std::optional<QList<int>> keys = link.lock()->mas_olva;
        if (!keys) {
            out.diagnostic(QStringLiteral("Нет ключей OLVA: ни один файл не прошёл проверку OLVA"));
            out.append_log(no_key_list_text(command_name, QStringLiteral("OLVA")));
            return PortReturn::release;
        }
        const QByteArray vector = switch_vector(*keys);
        send_ram_vector(serg, vector, timing.reply_bound);
        // Only a vector that went out whole is reported as loaded by the monitor.
        link.lock()->progress_olva = true;
        // The vector goes to the diagnostic as space-separated hex, after progress_olva has been
        // set.
        out.diagnostic(QString::fromLatin1(vector.toHex(' ')));
        return PortReturn::closing;
    });
}
