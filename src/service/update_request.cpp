/*
 * Sends the firmware-update code, then blocks until the programmer's ready code or the bound.
 */
#include "service/update_request.h"

#include "link/await_reply.h"
#include "link/codes.h"
#include "link/serial_link.h"

void request_firmware_update(SerialLink& link, int reply_bound_ms)
{
    link.write_byte(codes::firmware_update);
    await_reply(link, codes::update_ready, reply_bound_ms);
}
