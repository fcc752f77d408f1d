#include "monitor/device_command.h"

#include <exception>

#include "link/await_reply.h"
#include "link/command_output.h"
#include "link/link_error.h"
#include "monitor/hand_over.h"
#include "monitor/link_state.h"

SerialLink& HeldPort::connection()
{
    return link_.serg();
}

SerialLink& HeldPort::open_connection()
{
    open_port(link_, timing_.settle_wait);
    return link_.serg();
}

QString port_wait_expired_text()
{
    return QStringLiteral("Порт программатора не освободился вовремя, команда отменена");
}

QString command_failed_text(const QString& command_name, const QString& reason)
{
    return QStringLiteral("Команда «%1» прервана: %2").arg(command_name, reason);
}

QString no_key_list_text(const QString& command_name, const QString& kind_name)
{
    return QStringLiteral("Команда «%1» отменена: не загружен файл ключей %2").arg(command_name, kind_name);
}

CommandOutcome run_device_command(LinkState& link, const Timing& timing, CommandOutput& out,
                                  const QString& command_name, const std::function<PortReturn(HeldPort&)>& body,
                                  const QString& failure_note)
{
    if (!take_port(link, timing.take_port_bound)) {
        out.append_log(port_wait_expired_text());
        return CommandOutcome::not_lent;
    }
    const auto fail = [&](const QString& detail, const QString& reason, bool close_connection) {
        out.diagnostic(detail);
        if (!failure_note.isEmpty())
            out.diagnostic(failure_note);
        out.append_log(command_failed_text(command_name, reason));
        if (close_connection)
            return_port(link, ReturnForm::closing);
        else
            release_port(link);
        return CommandOutcome::failed;
    };
    HeldPort port(link, timing);
    try {
        switch (body(port)) {
        case PortReturn::closing:
            return_port(link, ReturnForm::closing);
            break;
        case PortReturn::open:
            return_port(link, ReturnForm::open);
            break;
        case PortReturn::release:
            release_port(link);
            break;
        }
        return CommandOutcome::done;
    } catch (const NoReplyError& error) {
        return fail(error.text(), error.text() + QStringLiteral("; соединение закрыто"), true);
    } catch (const LinkError& error) {
        return fail(error.text(), QStringLiteral("нет связи с программатором (%1)").arg(error.text()), false);
    } catch (const std::exception& error) {
        const QString text = QString::fromStdString(error.what());
        return fail(text, text, false);
    } catch (...) {
        release_port(link);
        throw;
    }
}
