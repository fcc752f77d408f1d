// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/burn.h"

#include <QDeadlineTimer>
#include <QStringList>

#include "link/serial_link.h"
#include "protocol/await_reply.h"
#include "protocol/codes.h"
#include "protocol/command_output.h"
#include "protocol/flow_context.h"
#include "protocol/held_connection.h"
#include "protocol/operator_texts.h"
#include "protocol/switch_vector.h"

namespace {

// Names the command in the no-key-list log line of both burn kinds.
const QString burn_command_name = QStringLiteral("Прожечь");

// Formats the keys for the diagnostic, e.g. [1, 2, 3]; an empty list gives [].
QString keys_text(const QList<int>& keys)
{
    QStringList parts;
    for (int key : keys)
        parts << QString::number(key);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace

// For a KIRN burn, the chip must first answer the start code with its ready byte. Then each key
// goes out as one byte in list order, followed by the end code, through write_each.
void burn_kirn_exchange(SerialLink& link, const QList<int>& keys, int reply_bound_ms,
                        const std::function<void(std::optional<std::uint8_t>)>& on_read)
{
    link.write_byte(codes::kirn_burn, QStringLiteral("l start of KIRN burn"));
    await_reply(link, codes::kirn_burn_ready, QStringLiteral("o ready for KIRN keys"), reply_bound_ms, on_read);
    QByteArray bytes;
    // One byte per key, plus one for the end code.
    bytes.reserve(keys.size() + 1);
    for (int key : keys)
        bytes.append(static_cast<char>(key));
    bytes.append(static_cast<char>(codes::kirn_keys_end));
    const int key_count = keys.size();
    // Indices below key_count are labelled as keys and the last index as the end code; for
    // example, keys [3, 7] give indices 0 and 1 as keys and index 2 as the end.
    link.write_each(bytes, [key_count](int index, std::uint8_t byte) {
        return index < key_count ? QStringLiteral("KIRN key %1").arg(byte) : QStringLiteral("q end of KIRN keys");
    });
}

// An OLVA burn makes two handshakes, each code answered by its ready byte, before the vector's
// bytes go out. No on_read is passed, so replies read along the way are not echoed to the
// diagnostic.
void burn_olva_exchange(SerialLink& link, const QByteArray& vector, int reply_bound_ms)
{
    link.write_byte(codes::olva_burn, QStringLiteral("z start of OLVA burn"));
    await_reply(link, codes::olva_burn_ready, QStringLiteral("k ready for OLVA burn"), reply_bound_ms);
    link.write_byte(codes::switch_vector, QStringLiteral("s switch vector follows"));
    await_reply(link, codes::vector_ready, QStringLiteral("v ready for the switch vector"), reply_bound_ms);
    link.write_each(vector, switch_byte_meaning);
}

// The checks run in this order: recheck, then the key list, then before_first_byte. A refusal at
// any of them returns before any burn byte is written, but after progress is reset and the port is
// named.
BurnStart kirn_burn_flow(HeldConnection& port, const FlowContext& context, const std::optional<QList<int>>& keys,
                         const BurnRecheck& recheck, const BeforeFirstByte& before_first_byte)
{
    CommandOutput& out = context.out;
    SerialLink& link = port.opened();
    out.set_progress(0);
    out.diagnostic(QStringLiteral("Работаем с портом ") + port.port_name());
    if (recheck && !recheck())
        return BurnStart::refused;
    // An empty KIRN list is refused like a missing one; OLVA refuses only a missing list, so an
    // empty OLVA list burns an all-zero vector.
    if (!keys || keys->isEmpty()) {
        out.diagnostic(QStringLiteral("Нет ключей KIRN: ни один непустой файл не прошёл проверку KIRN"));
        out.append_log(no_key_list_text(burn_command_name, BurnKind::kirn));
        return BurnStart::refused;
    }
    out.diagnostic(keys_text(*keys));
    if (before_first_byte && !before_first_byte())
        return BurnStart::refused;
    // Every byte read while waiting for the ready reply, or "нет ответа" for an empty read, goes
    // to the diagnostic.
    burn_kirn_exchange(link, *keys, context.timing.reply_bound, [&out](std::optional<std::uint8_t> byte) {
        out.diagnostic(byte ? QString::number(*byte) : QStringLiteral("нет ответа"));
    });
    return BurnStart::sent;
}

BurnStart olva_burn_flow(HeldConnection& port, const FlowContext& context, const std::optional<QList<int>>& keys,
                         const BurnRecheck& recheck, const BeforeFirstByte& before_first_byte)
{
    CommandOutput& out = context.out;
    SerialLink& link = port.opened();
    out.set_progress(0);
    if (recheck && !recheck())
        return BurnStart::refused;
    if (!keys) {
        out.diagnostic(QStringLiteral("Нет ключей OLVA: ни один файл не прошёл проверку OLVA"));
        out.append_log(no_key_list_text(burn_command_name, BurnKind::olva));
        return BurnStart::refused;
    }
    // switch_vector drops keys outside its range without any log line.
    const QByteArray vector = switch_vector(*keys);
    if (before_first_byte && !before_first_byte())
        return BurnStart::refused;
    burn_olva_exchange(link, vector, context.timing.reply_bound);
    // Progress reaches 26 only once the whole vector has been written.
    out.set_progress(26);
    return BurnStart::sent;
}

// Labels only the tick and done codes of the given kind; any other byte gets an empty meaning.
QString burn_report_meaning(BurnKind kind, std::uint8_t byte)
{
    if (kind == BurnKind::olva)
        return byte == codes::olva_tick   ? QStringLiteral("p OLVA tick")
               : byte == codes::olva_done ? QStringLiteral("q OLVA burn complete")
                                          : QString();
    return byte == codes::kirn_tick   ? QStringLiteral("g KIRN tick")
           : byte == codes::kirn_done ? QStringLiteral("u KIRN burn complete")
                                      : QString();
}

// Follows the chip's reports after a burn. It returns completed on the done byte and silent on the
// first empty read. It returns too_long when bound_ms passes while only ticks or other bytes
// arrive.
BurnEnd follow_burn(SerialLink& link, BurnKind kind, int bound_ms, const std::function<void(int ticks)>& on_tick)
{
    const std::uint8_t tick = kind == BurnKind::olva ? codes::olva_tick : codes::kirn_tick;
    const std::uint8_t done = kind == BurnKind::olva ? codes::olva_done : codes::kirn_done;
    const QDeadlineTimer deadline(bound_ms);
    const auto meaning = [kind](std::uint8_t byte) { return burn_report_meaning(kind, byte); };
    int ticks = 0;
    while (!deadline.hasExpired()) {
        const std::optional<std::uint8_t> byte = link.read(meaning);
        // An empty read ends the follow at once as silent, whereas await_reply keeps reading past
        // empty reads until its bound.
        if (!byte)
            return BurnEnd::silent;
        if (*byte == done)
            return BurnEnd::completed;
        // ticks is counted only when on_tick is given, so the first tick passes 1 and the second
        // passes 2; other bytes are passed over.
        if (*byte == tick && on_tick)
            on_tick(++ticks);
    }
    return BurnEnd::too_long;
}
