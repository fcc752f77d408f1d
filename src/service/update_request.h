#pragma once

class SerialLink;

// The firmware update request: "a", then replies until the programmer's "a"
// says its bootloader is ready for avrdude. NoReplyError after `reply_bound_ms`.
void request_firmware_update(SerialLink& link, int reply_bound_ms);
