#include "programming/prin_command.h"

#include "link/codes.h"
#include "link/command_output.h"
#include "link/diagnostics.h"
#include "link/link_error.h"
#include "monitor/device_command.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"

void set_prin_level(LinkState& link, const Timing& timing, CommandOutput& out, PrinLevel level)
{
    const bool soft = level == PrinLevel::soft_3_5V;
    run_with_port(link, timing, out, [&] {
        out.set_progress(0);
        diagnostic(QStringLiteral("Работаем с портом ") + link.serport() + QStringLiteral("prin"));
        try {
            link.serg().write_byte(soft ? codes::prin_soft : codes::prin_hard);
        } catch (const LinkError& error) {
            diagnostic(error.text());
            diagnostic(QStringLiteral("Уровень PRIN не установлен: соединение с программатором закрыто"));
            release_port(link);
            return;
        }
        for (int value = 0; value <= 100; ++value)
            out.set_progress(value);
        out.append_log(soft ? QStringLiteral("Вывод PRIN установлен в 3,5 В (режим SOFT)")
                            : QStringLiteral("Вывод PRIN установлен в 0 В (режим HARD)"));
        return_port(link, ReturnForm::closing);
    });
}
