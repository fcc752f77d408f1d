// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QPoint>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

// What a window manager and an operator's keyboard and mouse send to the
// application, from a connection of the test's own to the X server of
// $DISPLAY. Each call returns once the server has taken it.
class Desktop {
public:
    Desktop() : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        wm_protocols_ = atom("WM_PROTOCOLS");
        wm_delete_window_ = atom("WM_DELETE_WINDOW");
    }
    ~Desktop() { xcb_disconnect(connection_); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ready() const { return !xcb_connection_has_error(connection_) && wm_protocols_ && wm_delete_window_; }

    // The request a window manager sends when the title bar's close button is
    // clicked: WM_PROTOCOLS with WM_DELETE_WINDOW, to the window's owner alone.
    void request_close(std::uint32_t window)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = wm_protocols_;
        message.data.data32[0] = wm_delete_window_;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
        sync();
    }

    // A key pressed and let go on the keyboard (an X keysym, such as XK_F4).
    void press_key(std::uint32_t keysym)
    {
        const std::uint8_t key = keycode(keysym);
        fake(XCB_KEY_PRESS, key);
        fake(XCB_KEY_RELEASE, key);
        sync();
    }

    // The left button clicked at a point of the screen.
    void click(QPoint at)
    {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                            static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()), 0);
        fake(XCB_BUTTON_PRESS, 1);
        fake(XCB_BUTTON_RELEASE, 1);
        sync();
    }

    // The key that gives `keysym` unshifted on the server's keyboard; 0 when none does.
    std::uint8_t keycode(std::uint32_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
            xcb_get_keyboard_mapping_reply(
                connection_,
                xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr),
            &std::free);
        if (!mapping)
            return 0;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        for (int i = 0; i < count; ++i) {
            if (keysyms[i * mapping->keysyms_per_keycode] == keysym)
                return static_cast<std::uint8_t>(setup->min_keycode + i);
        }
        return 0;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_,
                                  xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    void fake(std::uint8_t type, std::uint8_t detail)
    {
        xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // A round trip: what was sent before it has been taken by the server.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t wm_protocols_ = XCB_ATOM_NONE;
    xcb_atom_t wm_delete_window_ = XCB_ATOM_NONE;
};
