#include "monitor/device_command.h"

#include <exception>

#include "link/await_reply.h"
#include "link/command_output.h"
#include "link/diagnostics.h"
#include "monitor/hand_over.h"

QString port_wait_expired_text()
{
    return QStringLiteral("Порт программатора не освободился вовремя, команда отменена");
}

bool run_with_port(LinkState& link, const Timing& timing, CommandOutput& out, const std::function<void()>& exchange)
{
    if (!take_port(link, timing.take_port_bound)) {
        out.append_log(port_wait_expired_text());
        return false;
    }
    try {
        exchange();
        return true;
    } catch (const NoReplyError& error) {
        diagnostic(error.text());
        out.append_log(error.text());
        release_port(link);
        return false;
    } catch (const std::exception& error) {
        diagnostic(QString::fromStdString(error.what()));
        release_port(link);
        return false;
    }
}
