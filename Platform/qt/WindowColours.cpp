/*
 * Gives X11 windows that use the root window's visual the default colormap of their screen. An
 * event filter on the application watches for newly created platform surfaces and passes each
 * QWindow concerned to useScreenColormap(), which can also be called directly. The application
 * object must exist before this one is constructed, or no filter is installed.
 */
#include "Platform/WindowColours.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// xcb allocates replies with malloc, so they must be released with free rather than delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, FreeReply>;

// A window's geometry names only its root, so the screen is found by comparing roots. Null means
// that no screen of this connection has that root.
const xcb_screen_t* screenWithRoot(xcb_connection_t* connection, xcb_window_t root)
{
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem > 0;
         xcb_screen_next(&screens)) {
        if (screens.data->root == root) {
            return screens.data;
        }
    }
    return nullptr;
}

}  // namespace

WindowColours::WindowColours(QObject* parent)
    : QObject(parent)
{
    if (qGuiApp != nullptr) {
        qGuiApp->installEventFilter(this);
    }
}

WindowColours::~WindowColours()
{
    // The application may already be gone at this point, and its filter list with it.
    if (qGuiApp != nullptr) {
        qGuiApp->removeEventFilter(this);
    }
}

bool WindowColours::useScreenColormap(QWindow* window)
{
    // Other platforms may answer for X11 too (the offscreen one, without a
    // connection): only the X11 platform's windows are X windows.
    if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb") || window == nullptr ||
        window->handle() == nullptr) {
        return false;
    }
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return false;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Both requests are sent before either reply is awaited, which costs one round trip to the
    // server instead of two.
    const auto attributesCookie = xcb_get_window_attributes(connection, id);
    const auto geometryCookie = xcb_get_geometry(connection, id);
    const ReplyPointer<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    const ReplyPointer<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    // A null reply means the request failed, for instance because the window no longer exists.
    if (!attributes || !geometry) {
        return false;
    }
    const xcb_screen_t* screen = screenWithRoot(connection, geometry->root);
    if (screen == nullptr || attributes->visual != screen->root_visual) {
        return false;  // another visual needs the colormap made for it
    }
    // A window that already has the right colormap still counts as success, but sends no request.
    if (attributes->colormap != screen->default_colormap) {
        const std::uint32_t colormap = screen->default_colormap;
        xcb_change_window_attributes(connection, id, XCB_CW_COLORMAP, &colormap);
        // xcb buffers requests, so without the flush the change could wait until something else is
        // sent.
        xcb_flush(connection);
    }
    return true;
}

bool WindowColours::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::PlatformSurface &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            useScreenColormap(window);
        }
    }
    // The base class returns false, so the event still reaches the window.
    return QObject::eventFilter(watched, event);
}

}  // namespace platform
