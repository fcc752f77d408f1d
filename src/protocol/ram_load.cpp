// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/ram_load.h"

#include "link/serial_link.h"
#include "protocol/await_reply.h"
#include "protocol/codes.h"
#include "protocol/command_output.h"
#include "protocol/flow_context.h"
#include "protocol/held_connection.h"
#include "protocol/operator_texts.h"
#include "protocol/switch_vector.h"

void start_ram_load(SerialLink& link, int reply_bound_ms)
{
    link.write_byte(codes::ram_load, QStringLiteral("e start of RAM load"));
    await_reply(link, codes::ram_ready, QStringLiteral("y ready for RAM load"), reply_bound_ms);
}

void send_ram_vector(SerialLink& link, const QByteArray& vector, int reply_bound_ms)
{
    link.write_byte(codes::switch_vector, QStringLiteral("s switch vector follows"));
    await_reply(link, codes::vector_ready, QStringLiteral("v ready for the switch vector"), reply_bound_ms);
    // The vector goes out in one write, each byte traced with its own meaning from
    // switch_byte_meaning.
    link.write(vector, switch_byte_meaning);
    // Accepted is not sent: a programmer unplugged while the bytes are on the
    // line fails here, not after the load has been reported done.
    link.drain();
}

RamLoadEnd ram_load_flow(HeldConnection& port, const FlowContext& context, const std::optional<QList<int>>& keys)
{
    CommandOutput& out = context.out;
    // Opens and settles the connection only when it is not open; this throws LinkError or
    // StopRequested before the bar is touched.
    SerialLink& link = port.opened();
    out.set_progress(0);
    out.diagnostic(QStringLiteral("Работаем с портом ") + port.port_name());
    start_ram_load(link, context.timing.reply_bound);
    // The key list is checked only after "e"/"y", so a refusal leaves the programmer having
    // answered "y" with nothing more sent.
    if (!keys) {
        out.diagnostic(QStringLiteral("Нет ключей OLVA: ни один файл не прошёл проверку OLVA"));
        out.append_log(no_key_list_text(QStringLiteral("Прошить"), BurnKind::olva));
        return RamLoadEnd::refused;
    }
    const QByteArray vector = switch_vector(*keys);
    send_ram_vector(link, vector, context.timing.reply_bound);
    // The vector is logged only after it has drained, as space-separated lowercase hex; for
    // example, bytes 0x01 0xAB show as "01 ab".
    out.diagnostic(QString::fromLatin1(vector.toHex(' ')));
    return RamLoadEnd::sent;
}
