#include "programming/ram_load_exchange.h"

#include "link/await_reply.h"
#include "link/codes.h"
#include "link/serial_link.h"

void start_ram_load(SerialLink& link, int reply_bound_ms)
{
    link.write_byte(codes::ram_load);
    await_reply(link, codes::ram_ready, reply_bound_ms);
}

void send_ram_vector(SerialLink& link, const QByteArray& vector, int reply_bound_ms)
{
    link.write_byte(codes::switch_vector);
    await_reply(link, codes::vector_ready, reply_bound_ms);
    link.write(vector);
    // Accepted is not sent: a programmer unplugged while the bytes are on the
    // line fails here, not after the load has been reported done.
    link.drain();
}
