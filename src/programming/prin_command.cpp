#include "programming/prin_command.h"

#include "link/command_output.h"
#include "monitor/device_command.h"
#include "monitor/link_state.h"
#include "programming/completion_texts.h"

void set_prin_level(LinkState& link, const Timing& timing, CommandOutput& out, PrinLevel level)
{
    const bool soft = level == PrinLevel::soft_3_5V;
    const QString name =
        soft ? QStringLiteral("Установить PRIN в 3,5 В (SOFT)") : QStringLiteral("Установить PRIN в 0 В (HARD)");
    run_device_command(
        link, timing, out, name,
        [&](HeldPort& port) {
            out.set_progress(0);
            out.diagnostic(QStringLiteral("Работаем с портом ") + link.serport() + QStringLiteral("prin"));
            set_prin_exchange(port.connection(), level);
            for (int value = 0; value <= 100; ++value)
                out.set_progress(value);
            out.append_log(prin_set_text(level));
            return PortReturn::closing;
        },
        QStringLiteral("Уровень PRIN не установлен: соединение с программатором закрыто"));
}
