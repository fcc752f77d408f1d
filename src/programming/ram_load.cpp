#include "programming/ram_load.h"

#include "link/await_reply.h"
#include "link/codes.h"
#include "link/command_output.h"
#include "link/diagnostics.h"
#include "monitor/device_command.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"
#include "programming/switch_vector.h"

QString no_file_text()
{
    return QStringLiteral("Не выбран файл для программирования");
}

void load_ram(LinkState& link, const Timing& timing, CommandOutput& out, const QString& file_content)
{
    if (file_content.isEmpty() || link.lock()->kirn_flag) {
        out.append_log(no_file_text());
        return;
    }
    run_with_port(link, timing, out, [&] {
        open_port(link, timing.settle_wait);
        out.set_progress(0);
        diagnostic(QStringLiteral("Работаем с портом ") + link.serport());
        SerialLink& serg = link.serg();
        serg.write_byte(codes::ram_load);
        await_reply(serg, codes::ram_ready, timing.reply_bound);
        const std::optional<QList<int>> keys = link.lock()->mas_olva;
        if (!keys) {
            diagnostic(QStringLiteral("Нет ключей OLVA: ни один файл не прошёл проверку OLVA"));
            release_port(link);
            return;
        }
        const QByteArray vector = switch_vector(*keys);
        serg.write_byte(codes::switch_vector);
        await_reply(serg, codes::vector_ready, timing.reply_bound);
        link.lock()->progress_olva = true;
        serg.write(vector);
        diagnostic(QString::fromLatin1(vector.toHex(' ')));
        return_port(link, ReturnForm::closing);
    });
}
