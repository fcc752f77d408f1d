#pragma once

#include <QByteArray>

class SerialLink;

// The RAM load exchange, in its two halves (the command looks for its key
// list between them): "e", then replies until "y"; "s", then replies until
// "v", then the 370 switch bytes back to back, returning once they have left
// the host. Each wait for a reply is
// bounded by `reply_bound_ms` (NoReplyError); a failed write or read throws LinkError.
void start_ram_load(SerialLink& link, int reply_bound_ms);
void send_ram_vector(SerialLink& link, const QByteArray& vector, int reply_bound_ms);
