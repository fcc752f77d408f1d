// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// postgresql://user:secret@host/db -> postgresql://user:***@host/db; also a
// password (or sslpassword) parameter in the URL's query or in libpq's
// key=value form. Paths come back as they are.
QString masked_target(const QString& target);

// `text` with every appearance of `secret` masked. A server's messages should
// never quote a password; this makes sure for the one the record was given.
// Secrets shorter than four characters are left alone: masking them would
// garble every line and hide little.
QString without_secret(const QString& text, const QString& secret);

// The secrets a target holds as written, raw and decoded: the URL's password
// and password parameters, or the key=value form's. For messages about a
// target that libpq could not even parse.
QStringList secrets_in(const QString& target);

// `text` without any of `secrets` (see without_secret()).
QString without_secrets(const QString& text, const QStringList& secrets);
