/*
 * Runs trayer on a given X display and looks at its icons from outside, over short-lived xcb
 * connections separate from Qt's. start() launches the process and polls trayOwned() until the
 * tray selection has an owner. dockedIcons() then walks the window tree of the display that
 * start() remembered and tells icons from the tray's own windows by their WM_CLASS instance names.
 * Each xcb query waits for its reply, and a missing reply turns into an empty or "none" value
 * instead of an error.
 */
#include "support/tray_host_fixture.h"

#include "support/wait_until.h"

#include <QDir>
#include <QProcessEnvironment>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace calvoro::testing {

namespace {

// One connection to the display for a query; closed when it goes.
class Connection {
public:
    // xcb_connect() returns a connection object even when it fails, so callers check ok() before
    // they query, and the destructor can disconnect in both cases.
    explicit Connection(const QString& display)
        : _connection(xcb_connect(display.toLocal8Bit().constData(), nullptr)) {}
    ~Connection() { xcb_disconnect(_connection); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool ok() const { return !xcb_connection_has_error(_connection); }
    xcb_connection_t* get() const { return _connection; }

    // The 0 asks the server to create the atom if no client has used the name yet, so the lookup
    // also works before a tray has run. xcb hands over replies that the caller must free; free()
    // accepts null, so a failed request needs no branch of its own.
    xcb_atom_t atom(const char* name) const {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            _connection, xcb_intern_atom(_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }
    xcb_window_t selectionOwner(xcb_atom_t selection) const {
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            _connection, xcb_get_selection_owner(_connection, selection), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return owner;
    }
    // The list points into the reply, so the ids are copied out before the reply is freed. A
    // window that has gone since its id was read gives no reply and so no children.
    QList<xcb_window_t> children(xcb_window_t window) const {
        QList<xcb_window_t> result;
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(_connection, xcb_query_tree(_connection, window), nullptr);
        if (!reply) return result;
        const xcb_window_t* list = xcb_query_tree_children(reply);
        for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
            result.append(list[i]);
        std::free(reply);
        return result;
    }
    // The instance part of WM_CLASS, empty when the window has none.
    QString instanceName(xcb_window_t window) const {
        // WM_CLASS holds two null-terminated strings, instance then class, so reading it as a C
        // string stops after the instance: "app\0App\0" gives "app". The length of 256 counts
        // 32-bit units, which is 1024 bytes.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            _connection, xcb_get_property(_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr);
        QString name;
        if (reply && xcb_get_property_value_length(reply) > 0)
            name = QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(reply)));
        std::free(reply);
        return name;
    }
    // xcb_get_geometry() gives a position relative to the parent, which for a docked icon is its
    // socket. So only the size is taken from it, and the window's origin (0, 0) is translated to
    // root coordinates. Without both replies the rectangle is null.
    QRect screenGeometry(xcb_window_t window) const {
        xcb_get_geometry_reply_t* size =
            xcb_get_geometry_reply(_connection, xcb_get_geometry(_connection, window), nullptr);
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            _connection, xcb_translate_coordinates(_connection, window, root(), 0, 0), nullptr);
        QRect geometry;
        if (size && at) geometry = QRect(at->dst_x, at->dst_y, size->width, size->height);
        std::free(size);
        std::free(at);
        return geometry;
    }
    // Viewable means that the window and all its ancestors are mapped; a mapped icon inside an
    // unmapped parent does not count.
    bool viewable(xcb_window_t window) const {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            _connection, xcb_get_window_attributes(_connection, window), nullptr);
        const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return result;
    }
    // The root of the first screen, the one that the _S0 in the tray selection's name refers to.
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root; }

private:
    xcb_connection_t* _connection;
};

} // namespace

bool trayOwned(const QString& display) {
    Connection connection(display);
    // A display that cannot be reached counts as having no tray, so a caller that polls simply
    // tries again.
    if (!connection.ok()) return false;
    return connection.selectionOwner(connection.atom("_NET_SYSTEM_TRAY_S0")) != XCB_WINDOW_NONE;
}

TrayHostFixture::~TrayHostFixture() {
    stop();
}

bool TrayHostFixture::start(const QString& display) {
    _error.clear();
    // A trayer that already runs is kept as it is, and `display` is then ignored.
    if (isRunning()) return true;
    _display = display;
    // Replacing the folder object deletes the folder of an earlier run together with its log.
    _dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/calvoro-tray-XXXXXX"));
    if (!_dir->isValid()) {
        _error = QStringLiteral("no temporary folder: ") + _dir->errorString();
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    _process.setEnvironment(environment);
    const QString logPath = QDir(_dir->path()).filePath(QStringLiteral("trayer.log"));
    if (!_process.start(QStringLiteral("trayer"),
                        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                         QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                         QStringLiteral("--width"), QStringLiteral("100"), QStringLiteral("--height"),
                         QStringLiteral("24"), QStringLiteral("--transparent"), QStringLiteral("false")},
                        _dir->path(), logPath)) {
        _error = QStringLiteral("trayer did not start: ") + _process.errorString();
        return false;
    }
    // The wait also ends when trayer exits, so that a crash does not cost the full 15 seconds. A
    // true result can therefore mean either outcome, and the second isRunning() tells them apart.
    if (!waitUntil([&] { return !_process.isRunning() || trayOwned(display); }, 15000) ||
        !_process.isRunning()) {
        _error = QStringLiteral("trayer took no tray selection:\n") + _process.logTail(20);
        _process.stop();
        return false;
    }
    return true;
}

bool TrayHostFixture::stop() {
    return _process.stop();
}

QList<TrayHostFixture::DockedIcon> TrayHostFixture::dockedIcons() const {
    QList<DockedIcon> icons;
    Connection connection(_display);
    if (!connection.ok()) return icons;
    const xcb_window_t tray = connection.selectionOwner(connection.atom("_NET_SYSTEM_TRAY_S0"));
    if (tray == XCB_WINDOW_NONE) return icons;
    // trayer takes the selection on a window of its own and docks each icon into a
    // socket of its panel; an icon is a window below the root that trayer does not own.
    const QString own = connection.instanceName(tray);
    // Depth 0 is the root's direct children: they are searched but not reported. Below them, a
    // window with a foreign name is reported and not entered, so its subwindows add no second
    // entry; the others are entered. For example root > "panel" > unnamed socket > "app" gives one
    // icon, found at depth 2. The lambda calls itself, which is why it is held in a std::function.
    const std::function<void(xcb_window_t, int)> walk = [&](xcb_window_t window, int depth) {
        for (const xcb_window_t child : connection.children(window)) {
            const QString name = connection.instanceName(child);
            if (depth > 0 && !name.isEmpty() && name != QLatin1String("trayer") && name != own &&
                name != QLatin1String("panel"))
                icons.append(DockedIcon{name, connection.screenGeometry(child), connection.viewable(child)});
            else
                walk(child, depth + 1);
        }
    };
    walk(connection.root(), 0);
    return icons;
}

} // namespace calvoro::testing
