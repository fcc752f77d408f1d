// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The log line after a failed check when the file starts with a byte-order
// mark, which the check's own message cannot show.
QString byte_order_mark_text();
// The log line that closes a failed check of a file being loaded.
QString verification_failed_text();
// What the operator reads when a key file fails its check: the check's own
// message, then the byte-order-mark line when the file starts with one. The
// window and vostrel-cli show the same.
QStringList key_check_failure_lines(const QString& check_message, bool starts_with_bom);
