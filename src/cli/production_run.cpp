#include "cli/production_run.h"

#include "cli/exit_status.h"
#include "cli/output_lines.h"

int run_production(const CliOptions&, const CliEnvironment&, OutputLines&, OutputLines& err)
{
    err.error(QStringLiteral("the production mode is not built yet"));
    return static_cast<int>(ExitStatus::bad_input);
}
